// The built executable in audio mode against a private sound server of each kind
// (PulseAudio, PipeWire, the latter in both protocols the helper speaks), checked by the
// bytes it writes to standard output.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>

#include "support/PipeWireServer.hpp"
#include "support/Run.hpp"
#include "support/SoundService.hpp"

namespace tunelark::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::vector<float> floats(const std::string& bytes) {
  std::vector<float> samples(bytes.size() / 4);
  std::memcpy(samples.data(), bytes.data(), samples.size() * 4);
  return samples;
}

float peak(const std::vector<float>& samples) {
  float loudest = 0;
  for (const float s : samples) loudest = std::max(loudest, std::fabs(s));
  return loudest;
}

// The samples without the zeros of the helper's silence fill (a tone is almost never
// exactly 0), which a source that stalls under load makes.
std::vector<float> sounding(const std::vector<float>& samples) {
  std::vector<float> sound;
  for (const float s : samples) {
    if (s != 0.0f) sound.push_back(s);
  }
  return sound;
}

// Rising zero crossings per second of samples at 48000 Hz: the tone's frequency.
double frequency(const std::vector<float>& samples) {
  int rising = 0;
  for (std::size_t i = 1; i < samples.size(); ++i) rising += samples[i - 1] < 0 && samples[i] >= 0;
  return rising * 48000.0 / static_cast<double>(samples.size());
}

// Starts the server of kind() with setup() for each test; the helper speaks backend().
class AudioCaptureTest : public ::testing::Test {
 protected:
  virtual SoundKind kind() const = 0;
  virtual const char* backend() const = 0;
  virtual SoundSetup setup() const { return twoSinks(); }
  void SetUp() override {
    server = startSoundService(kind(), setup());
    TUNELARK_REQUIRE_SOUND(*server);
  }

  std::unique_ptr<Child> helper(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), kHelper.string());
    return std::make_unique<Child>(arguments, server->environment(backend()));
  }
  // Reads standard output away while waiting for `text` on standard error.
  bool awaitErr(Child& child, const std::string& text, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    do {
      err += child.drainErr();
      if (err.find(text, seen) != std::string::npos) {
        seen = err.find(text, seen) + text.size();
        return true;
      }
      child.readBytes(SIZE_MAX, 20ms);
    } while (Clock::now() < deadline);
    return false;
  }
  // Samples read over `span`, and how many arrived per second of wall time, timed from
  // the first chunk's arrival to the last one's so that the chunk size does not matter.
  std::pair<std::vector<float>, double> measure(Child& child, std::chrono::milliseconds span) {
    std::string bytes;
    std::size_t afterFirst = 0;
    Clock::time_point first, last;
    const auto end = Clock::now() + span;
    while (Clock::now() < end) {
      const std::string chunk = child.readBytes(SIZE_MAX, 5ms);
      if (chunk.empty()) continue;
      last = Clock::now();
      if (bytes.empty()) {
        first = last;
      } else {
        afterFirst += chunk.size();
      }
      bytes += chunk;
    }
    const double seconds = std::chrono::duration<double>(last - first).count();
    return {floats(bytes), seconds > 0 ? static_cast<double>(afterFirst / 4) / seconds : 0.0};
  }
  std::unique_ptr<Child> playTone(double seconds) {
    const auto file = (folder.path() / "tone.wav").string();
    const auto made = runToEnd({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", file, "synth",
                                std::to_string(seconds), "sine", "1000", "vol", "0.5"});
    EXPECT_EQ(made.status, 0) << made.err;
    return server->spawn({"paplay", file});
  }

  std::unique_ptr<SoundService> server;
  TempFolder folder;
  std::string err;
  std::size_t seen = 0;
};

class AudioCapture : public AudioCaptureTest, public ::testing::WithParamInterface<SoundCase> {
 protected:
  SoundKind kind() const override { return GetParam().kind; }
  const char* backend() const override { return GetParam().backend; }
};

class MicCapture : public AudioCapture {
 protected:
  SoundSetup setup() const override { return sineMicrophone(); }
};

std::string caseName(const ::testing::TestParamInfo<SoundCase>& info) {
  return nameOf(info.param);
}

TEST_P(AudioCapture, PcHoldsTheToneAndTheRateWithAndWithoutSound) {
  auto child = helper({"audio", "pc"});
  ASSERT_TRUE(awaitErr(
      *child,
      "listening to every app's sound (a PulseAudio tap on Speakers One), 44100 Hz, 2 channels",
      3s))
      << err;
  // The PulseAudio client library is loaded only to speak PulseAudio's protocol.
  std::ifstream maps("/proc/" + std::to_string(child->pid()) + "/maps");
  const std::string mapped{std::istreambuf_iterator<char>(maps), {}};
  ASSERT_FALSE(mapped.empty());
  const bool pulseLoaded = mapped.find("/libpulse.so") != std::string::npos;
  EXPECT_EQ(pulseLoaded, !GetParam().native());
  child->readBytes(SIZE_MAX, 300ms);
  const auto [quiet, quietRate] = measure(*child, 2000ms);
  EXPECT_NEAR(quietRate, 48000, 48000 * 0.03);
  EXPECT_LT(peak(quiet), 0.001f);

  auto player = playTone(6);
  // The monitor's first data can come late; measure once sound flows steadily.
  ASSERT_TRUE(awaitErr(*child, "first samples after", 3s)) << err;
  const auto deadline = Clock::now() + 3s;
  while (peak(floats(child->readBytes(9600, 500ms))) < 0.4f && Clock::now() < deadline) {
  }
  child->readBytes(SIZE_MAX, 300ms);
  const auto [tone, toneRate] = measure(*child, 2000ms);
  // A delivery held up past the silence gap is filled with zeros and then arrives: the
  // stream may run up to 100 ms ahead of the clock, 4800 samples over these 2 s.
  EXPECT_GE(toneRate, 48000 * 0.97);
  EXPECT_LE(toneRate, 48000 * 1.03 + 4800 / 2.0);
  EXPECT_NEAR(peak(tone), 0.5f, 0.5f * 0.02f);
  EXPECT_NEAR(frequency(sounding(tone)), 1000, 20);
}

TEST_P(MicCapture, MicHearsTheSineSource) {
  auto child = helper({"audio", "mic"});
  ASSERT_TRUE(awaitErr(*child, "listening to Sine source at 1000 Hz, 44100 Hz, 1 channels", 3s))
      << err;
  // PulseAudio's sine source delivers in bursts of about 2 s.
  const auto [samples, rate] = measure(*child, 3500ms);
  EXPECT_GT(peak(samples), 0.1f);
  EXPECT_NEAR(frequency(sounding(samples)), 1000, 50);
  err += child->drainErr();
  EXPECT_NE(err.find("first samples after"), std::string::npos) << err;
}

TEST_P(AudioCapture, DefaultSinkSwitchedWhileListening) {
  auto child = helper({"audio", "pc"});
  ASSERT_TRUE(awaitErr(*child, "on Speakers One)", 3s)) << err;
  ASSERT_TRUE(server->setDefaultSink("two"));
  ASSERT_TRUE(awaitErr(*child,
                       "the default output device changed\nlistening to every app's sound (a "
                       "PulseAudio tap on Speakers Two)",
                       2s))
      << err;
  const auto [after, rate] = measure(*child, 1000ms);
  EXPECT_NEAR(rate, 48000, 48000 * 0.05);
}

TEST_P(AudioCapture, ServerKilledGivesZerosThenListensAgainWhenBack) {
  auto child = helper({"audio", "pc"});
  ASSERT_TRUE(awaitErr(*child, "listening to", 3s)) << err;
  server->kill();
  ASSERT_TRUE(awaitErr(
      *child, "the default output device changed\nno output device: silence until that changes\n",
      2s))
      << err;
  const auto [silence, rate] = measure(*child, 2500ms);
  EXPECT_NEAR(rate, 48000, 48000 * 0.03);
  EXPECT_EQ(peak(silence), 0.0f);
  err += child->drainErr();
  EXPECT_EQ(err.find("silence until that changes", seen), std::string::npos) << err;

  ASSERT_TRUE(server->start()) << server->error();
  EXPECT_TRUE(
      awaitErr(*child, "listening to every app's sound (a PulseAudio tap on Speakers One)", 2s))
      << err;
}

TEST_P(AudioCapture, ReaderClosingStandardOutputEndsWithStatusZero) {
  auto child = helper({"audio", "pc"});
  ASSERT_FALSE(child->readBytes(4800, 2s).empty());
  child->closeOutput();
  EXPECT_EQ(child->wait(1s), 0);
}

struct Undecided {
  const char* name;
  const char* mode;
  const char* defaultLine;  // as `pactl info` says it while nothing is chosen
  const char* trouble;
  const char* listening;
};

class PipeWireCapture : public AudioCaptureTest,
                        public ::testing::WithParamInterface<std::tuple<const char*, Undecided>> {
 protected:
  SoundKind kind() const override { return SoundKind::kPipeWire; }
  const char* backend() const override { return std::get<0>(GetParam()); }
  SoundSetup setup() const override { return sineMicrophone(); }
  PipeWireServer& pipeWire() { return static_cast<PipeWireServer&>(*server); }
};

// Until WirePlumber has chosen, PipeWire names the default devices "@DEFAULT_SINK@" and
// "@DEFAULT_SOURCE@", as at the start of a session: no device until then, and listening
// soon after it has chosen.
TEST_P(PipeWireCapture, ListensOnceTheSessionManagerHasChosenTheDefault) {
  const auto& c = std::get<1>(GetParam());
  pipeWire().killSessionManager();
  const auto deadline = Clock::now() + 10s;
  while (server->pactl({"info"}).out.find(c.defaultLine) == std::string::npos) {
    ASSERT_LT(Clock::now(), deadline) << "the default stayed after WirePlumber ended";
    std::this_thread::sleep_for(20ms);
  }
  auto child = helper({"audio", c.mode});
  ASSERT_TRUE(awaitErr(*child, std::string(c.trouble) + ": silence until that changes\n", 3s))
      << err;
  ASSERT_TRUE(pipeWire().startSessionManager()) << server->error();
  EXPECT_TRUE(awaitErr(*child, c.listening, 3s)) << err << server->describe();
  EXPECT_TRUE(awaitErr(*child, "first samples after", 3s)) << err;
}

INSTANTIATE_TEST_SUITE_P(
    Table, PipeWireCapture,
    ::testing::Combine(::testing::Values("pulseaudio", "pipewire"),
                       ::testing::Values(
                           Undecided{
                               "Pc", "pc", "Default Sink: @DEFAULT_SINK@\n", "no output device",
                               "listening to every app's sound (a PulseAudio tap on Speakers One)"},
                           Undecided{"Mic", "mic", "Default Source: @DEFAULT_SOURCE@\n",
                                     "no input device", "listening to Sine source at 1000 Hz"})),
    [](const auto& info) {
      return nameOf(SoundCase{SoundKind::kPipeWire, std::get<0>(info.param)}) + "_" +
             std::get<1>(info.param).name;
    });

struct Arguments {
  const char* name;
  std::vector<std::string> arguments;
  const char* listening;
  bool debug;
};

INSTANTIATE_TEST_SUITE_P(Servers, AudioCapture, ::testing::ValuesIn(kSoundCases), caseName);
INSTANTIATE_TEST_SUITE_P(Servers, MicCapture, ::testing::ValuesIn(kSoundCases), caseName);

class AudioArguments : public AudioCaptureTest,
                       public ::testing::WithParamInterface<std::tuple<SoundCase, Arguments>> {
 protected:
  SoundKind kind() const override { return std::get<0>(GetParam()).kind; }
  const char* backend() const override { return std::get<0>(GetParam()).backend; }
  SoundSetup setup() const override { return sineMicrophone(); }
};

TEST_P(AudioArguments, ChooseSourceAndDebug) {
  const auto& c = std::get<1>(GetParam());
  auto child = helper(c.arguments);
  ASSERT_TRUE(awaitErr(*child, c.listening, 3s)) << err;
  EXPECT_EQ(awaitErr(*child, "last second: ", 1300ms), c.debug) << err;
}

INSTANTIATE_TEST_SUITE_P(
    Table, AudioArguments,
    ::testing::Combine(
        ::testing::ValuesIn(kSoundCases),
        ::testing::Values(
            Arguments{"Alone", {"audio"}, "listening to every app's sound", false},
            Arguments{
                "UpperCaseMicIsTheTap", {"audio", "MIC"}, "listening to every app's sound", false},
            Arguments{"MicDebug", {"audio", "mic", "--debug"}, "listening to Sine source", true},
            Arguments{"DebugFirstIsTheTap",
                      {"audio", "--debug", "mic"},
                      "listening to every app's sound",
                      true})),
    [](const auto& info) {
      return nameOf(std::get<0>(info.param)) + "_" + std::get<1>(info.param).name;
    });

}  // namespace
}  // namespace tunelark::test
