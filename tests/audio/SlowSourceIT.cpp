// The built executable recording a microphone that keeps a long latency: PulseAudio's
// sine source delivers 2 s at a time whatever the stream asks. Every sample of it must
// reach the stream, and the stream must keep the clock's pace. On PipeWire the same
// microphone is a pipe source, which delivers in short fragments.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "support/Run.hpp"
#include "support/SoundService.hpp"

namespace tunelark::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr double kRate = 48000;

// Each arrival of bytes: when, and how many samples had come by then.
struct Arrival {
  double at;
  std::size_t total;
};

class SlowSource : public ::testing::TestWithParam<SoundCase> {
 protected:
  void SetUp() override {
    server = startSoundService(GetParam().kind, {SoundDevice::sink("one", "Speakers One"),
                                                 SoundDevice::sineSource("sine", 32000, 700)});
    TUNELARK_REQUIRE_SOUND(*server);
  }

  // Reads standard output for `span`, timed from `started`.
  void follow(Child& child, Clock::time_point started, std::chrono::milliseconds span) {
    const auto end = Clock::now() + span;
    while (Clock::now() < end) {
      const std::string chunk = child.readBytes(SIZE_MAX, 5ms);
      if (chunk.empty()) continue;
      bytes += chunk;
      arrivals.push_back(
          {std::chrono::duration<double>(Clock::now() - started).count(), bytes.size() / 4});
    }
  }
  // How far the stream was ahead of the clock at its most, over the arrivals in [from, to),
  // and when. A source that delivers in blocks is furthest ahead as a block arrives.
  Arrival furthestAhead(double from, double to) const {
    Arrival best{0, 0};
    double most = -1e9;
    for (const auto& arrival : arrivals) {
      const double ahead = static_cast<double>(arrival.total) / kRate - arrival.at;
      if (arrival.at >= from && arrival.at < to && ahead > most) {
        most = ahead;
        best = arrival;
      }
    }
    return best;
  }

  std::unique_ptr<SoundService> server;
  std::string bytes;
  std::vector<Arrival> arrivals;
};

TEST_P(SlowSource, EverySampleArrivesAndTheStreamKeepsThePace) {
  const auto started = Clock::now();
  Child child({kHelper.string(), "audio", "mic"}, server->environment(GetParam().backend));
  follow(child, started, 11500ms);
  const std::string err = child.drainErr();
  ASSERT_NE(err.find("listening to Sine source at 700 Hz, 32000 Hz, 1 channels"), std::string::npos)
      << err;

  std::vector<float> samples(bytes.size() / 4);
  std::memcpy(samples.data(), bytes.data(), samples.size() * 4);
  const auto first = std::find_if(samples.begin(), samples.end(), [](float s) { return s != 0; });
  ASSERT_GE(samples.end() - first, 5 * 48000) << "less than 5 s of sound; " << err;
  const std::vector<float> tone(first, first + 5 * 48000);
  // The tone touches 0 now and then; a fill is thousands of zeros in a row.
  std::size_t run = 0, longest = 0;
  for (const float s : tone) {
    run = s == 0.0f ? run + 1 : 0;
    longest = std::max(longest, run);
  }
  EXPECT_LT(longest, 4u) << "the tone was broken by zeros; " << err;
  int rising = 0;
  for (std::size_t i = 1; i < tone.size(); ++i) rising += tone[i - 1] < 0 && tone[i] >= 0;
  EXPECT_NEAR(rising / 5.0, 700, 7);

  // The pace, from how far ahead the stream was at its most early on and late on (a
  // window longer than a block each), so that the blocks' size does not count.
  const double last = arrivals.back().at;
  const Arrival early = furthestAhead(0, 3.0), late = furthestAhead(last - 3.0, last + 1);
  ASSERT_GT(late.at - early.at, 4.5);
  const double rate = static_cast<double>(late.total - early.total) / (late.at - early.at);
  std::printf("%s: %.0f samples/s between %.2f s and %.2f s, longest zero run %zu\n",
              nameOf(GetParam()).c_str(), rate, early.at, late.at, longest);
  EXPECT_NEAR(rate, kRate, kRate * 0.03);
}

INSTANTIATE_TEST_SUITE_P(Servers, SlowSource, ::testing::ValuesIn(kSoundCases),
                         [](const auto& info) { return nameOf(info.param); });

}  // namespace
}  // namespace tunelark::test
