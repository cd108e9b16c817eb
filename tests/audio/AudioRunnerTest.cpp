// The runner's open, retry, fill and message rules on a scripted platform and a clock
// that the test moves by hand.
#include <gtest/gtest.h>

#include <cstring>

#include "audio/AudioRunner.hpp"
#include "doubles/FakeAudio.hpp"

namespace tunelark {
namespace {

using namespace platform;
using test::FakeAudio;

class AudioRunnerTest : public ::testing::Test {
 protected:
  void make(bool pc, bool debug = false, bool timed = false) {
    AudioRunner::Outside outside;
    if (timed) outside.arm = [this](double when) { armed.push_back(when); };
    outside.clock = [this] { return now; };
    outside.write = [this](std::span<const std::byte> bytes) {
      const std::size_t count = bytes.size() / 4;
      writes.push_back(count);
      const std::size_t at = samples.size();
      samples.resize(at + count);
      if (count > 0) std::memcpy(samples.data() + at, bytes.data(), bytes.size());
    };
    outside.message = [this](std::string_view text) { messages.emplace_back(text); };
    runner = AudioRunner::create(pc, debug, audio.platform(), outside);
  }
  // Lets the device side finish what it was asked and the stream side take its answer.
  void settle() {
    runner->devicesQueue().sync([] {});
    runner->queue().sync([] {});
  }
  void open() {
    runner->queue().sync([this] { runner->openSource(); });
    settle();
  }
  void tickAt(double t) {
    now = t;
    runner->queue().sync([this] { runner->tick(); });
    settle();
  }
  void take(std::vector<float> input, double rate) {
    runner->queue().sync([&] { runner->take(input, rate); });
  }
  // One IO cycle of the tap, through the IO queue to the control queue.
  void playInterleavedStereo(std::vector<float> frames) {
    AudioBuffer buffer{2, static_cast<std::uint32_t>(frames.size() * 4), frames.data()};
    AudioBufferList list{1, &buffer};
    audio.ioQueue->sync([&] { audio.ioBlock(nullptr, &list, nullptr, nullptr, nullptr); });
    runner->queue().sync([] {});
  }

  // One buffer of the microphone at `at`: `count` mono samples numbered on from the last
  // one, so that what reaches the stream shows which ones were kept.
  void speak(double at, std::size_t count) {
    now = at;
    std::vector<float> mono(count);
    for (auto& sample : mono) sample = static_cast<float>(++spoken);
    const float* data = mono.data();
    AudioPCMBuffer buffer;
    buffer.floatChannelData = &data;
    buffer.frameLength = static_cast<std::uint32_t>(count);
    buffer.format = audio.inputFormat;
    audio.tapBlock(buffer, 0.0);
    settle();
  }
  // The timer's ticks every 1/8 s up to `until`.
  void tickUntil(double until) {
    while (now + 0.125 <= until) tickAt(now + 0.125);
  }
  std::size_t zeros() const { return std::count(samples.begin(), samples.end(), 0.0f); }
  // The samples counted from `from` in order: nothing dropped, nothing put between.
  bool unbrokenFrom(std::size_t from) const {
    for (std::size_t i = from + 1; i < samples.size(); ++i) {
      if (samples[i] != samples[i - 1] + 1.0f) return false;
    }
    return true;
  }

  // A job that a delivery started ends before the fake platform goes.
  void TearDown() override {
    if (runner) settle();
  }

  FakeAudio audio;
  double now = 64.0;  // binary fractions below keep the time differences exact
  std::vector<std::size_t> writes;
  std::vector<float> samples;
  std::vector<std::string> messages;
  std::vector<double> armed;  // the deadlines the timer was armed for, when timed
  std::shared_ptr<AudioRunner> runner;
  int spoken = 0;
};

TEST_F(AudioRunnerTest, ConstructingOpensAndPrintsNothing) {
  audio.addOutput(9, "Desk");
  make(true);
  EXPECT_TRUE(messages.empty());
  EXPECT_TRUE(audio.log.empty());
}

TEST_F(AudioRunnerTest, PcListensAndDeliversDownmixedConvertedSamples) {
  audio.addOutput(9, "Desk");
  AudioStreamBasicDescription format;
  format.mSampleRate = 24000;
  format.mFormatFlags = kAudioFormatFlagIsFloat;
  format.mChannelsPerFrame = 2;
  format.mBitsPerChannel = 32;
  audio.setTapFormat(format);
  make(true);
  open();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0],
            "listening to every app's sound (a PulseAudio tap on Desk), 24000 Hz, 2 channels");
  now = 65.25;
  playInterleavedStereo({0.0f, 0.0f, 1.0f, 0.0f, 1.0f, 1.0f});
  EXPECT_EQ(messages.back(), "first samples after 1.25 s");
  // Mono [0, 0.5, 1] at half the output rate: primed by 0, then 0, 0.25, 0.5, 0.75.
  EXPECT_EQ(samples, (std::vector<float>{0.0f, 0.25f, 0.5f, 0.75f}));
  playInterleavedStereo({0.0f, 0.0f});
  EXPECT_EQ(std::count(messages.begin(), messages.end(), "first samples after 1.25 s"), 1);
}

TEST_F(AudioRunnerTest, FailedOpenPrintsOnceFillsZerosAndRetriesEverySecond) {
  make(true);
  open();
  const std::vector<std::string> once{"no output device: silence until that changes"};
  EXPECT_EQ(messages, once);
  tickAt(64.03125);  // under 0.05 s since the last write: no fill
  EXPECT_TRUE(writes.empty());
  tickAt(64.0625);  // 0.0625 s: 3000 zeros
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0], 3000u);
  EXPECT_TRUE(std::all_of(samples.begin(), samples.end(), [](float s) { return s == 0.0f; }));
  tickAt(64.0703125);  // 0.0078125 s: no fill
  EXPECT_EQ(writes.size(), 1u);
  tickAt(65.0);  // the retry fails the same way: not printed again
  tickAt(66.0);
  EXPECT_EQ(messages, once);
  EXPECT_EQ(audio.log.size(), 0u);  // never got as far as a tap
  // A second's gap is filled with one second at most.
  tickAt(70.0);
  EXPECT_EQ(writes.back(), 48000u);
  // A device appears: within the next retry it is listened to.
  audio.addOutput(9, "Desk");
  tickAt(71.0);
  EXPECT_EQ(messages.back(),
            "listening to every app's sound (a PulseAudio tap on Desk), 48000 Hz, 0 channels");
}

TEST_F(AudioRunnerTest, MicFillsAfterThreeTenthsAndNamesTheReason) {
  make(false);
  open();
  EXPECT_EQ(messages, std::vector<std::string>{"no input device: silence until that changes"});
  tickAt(64.25);
  EXPECT_TRUE(writes.empty());
  tickAt(64.3125);
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0], 15000u);
}

TEST_F(AudioRunnerTest, DefaultDeviceChangeStopsOldSourceBeforeOpeningNew) {
  audio.addOutput(9, "Desk");
  make(true);
  open();
  tickAt(64.375);  // too soon for a check
  EXPECT_EQ(messages.size(), 1u);
  audio.addOutput(10, "Phones");
  audio.log.clear();
  tickAt(64.5);
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(messages[1], "the default output device changed");
  EXPECT_EQ(messages[2],
            "listening to every app's sound (a PulseAudio tap on Phones), 48000 Hz, 0 channels");
  ASSERT_GE(audio.log.size(), 5u);
  EXPECT_EQ(audio.log[0], "deviceStop 600 77");
  EXPECT_EQ(audio.log[3], "destroyProcessTap 500");
  EXPECT_EQ(audio.log[4], "createProcessTap");
}

// A platform that knows the default without a query settles the checks itself, from a
// delivery or the timer alike: the server is asked only once the default changed.
TEST_F(AudioRunnerTest, ChecksAskTheServerOnlyWhenTheKnownDefaultChanged) {
  audio.addOutput(9, "Desk");
  audio.knowsDefault = true;
  make(true);
  open();
  const int queries = audio.defaultQueries;
  now = 64.5;
  playInterleavedStereo({0.0f, 0.0f});
  settle();
  tickAt(65.0);
  EXPECT_EQ(audio.knownDefaultAsks, 2);
  EXPECT_EQ(audio.defaultQueries, queries);
  audio.addOutput(10, "Phones");
  now = 65.5;
  playInterleavedStereo({0.0f, 0.0f});
  settle();
  EXPECT_EQ(audio.knownDefaultAsks, 3);
  EXPECT_GT(audio.defaultQueries, queries);
  EXPECT_NE(std::find(messages.begin(), messages.end(), "the default output device changed"),
            messages.end());
  EXPECT_EQ(messages.back(),
            "listening to every app's sound (a PulseAudio tap on Phones), 48000 Hz, 0 channels");
}

TEST_F(AudioRunnerTest, DeviceGoneWhileListening) {
  audio.addOutput(9, "Desk");
  make(true);
  open();
  audio.setId(kAudioObjectSystemObject, kSelectorDefaultOutput, 0);
  tickAt(64.5);
  const std::vector<std::string> expected{
      "listening to every app's sound (a PulseAudio tap on Desk), 48000 Hz, 0 channels",
      "the default output device changed", "no output device: silence until that changes"};
  EXPECT_EQ(messages, expected);
  EXPECT_EQ(audio.liveTaps, 0);
}

TEST_F(AudioRunnerTest, SameReasonAfterASuccessIsPrintedAgain) {
  audio.addOutput(9, "Desk");
  audio.tapStatus = -1;
  make(true);
  open();
  audio.tapStatus = 0;
  tickAt(65.0);
  audio.tapStatus = -1;
  audio.addOutput(10, "Phones");
  tickAt(65.5);
  const std::vector<std::string> expected{
      "the system tap was refused (-1): silence until that changes",
      "listening to every app's sound (a PulseAudio tap on Desk), 48000 Hz, 0 channels",
      "the default output device changed",
      "the system tap was refused (-1): silence until that changes"};
  EXPECT_EQ(messages, expected);
}

TEST_F(AudioRunnerTest, DebugReportCountsBuffersAndLoudestButNotZeros) {
  audio.addInput(12, "Line In");
  audio.inputFormat = {1, 48000, true};
  make(false, true);
  open();
  take({0.25f, -0.75f, std::numeric_limits<float>::quiet_NaN()}, 48000);
  take({0.5f}, 48000);
  tickAt(65.0);
  EXPECT_EQ(messages.back(), "last second: 2 buffers, loudest sample 0.7500");
  tickAt(66.0);
  EXPECT_EQ(messages.back(), "last second: 0 buffers, loudest sample 0.0000");
}

TEST_F(AudioRunnerTest, NewSourceAtTheSameRateContinuesTheConverter) {
  audio.addInput(12, "Line In");
  audio.inputFormat = {1, 24000, true};
  make(false);
  open();
  take({0.0f}, 24000);
  EXPECT_TRUE(samples.empty());  // primed
  audio.addInput(13, "USB Mic");
  tickAt(64.5);  // reopen on the new device
  EXPECT_EQ(messages.back(), "listening to USB Mic, 24000 Hz, 1 channels");
  samples.clear();  // the zeros of the silence fill
  take({1.0f}, 24000);
  EXPECT_EQ(samples, (std::vector<float>{0.0f, 0.5f}));
}

struct Waiting {
  const char* name;
  bool pc;
  double interval;  // what the source reports
  double quietAt;   // a tick that writes nothing yet
  double filledAt;  // the tick that fills
};

class FillWaits : public AudioRunnerTest, public ::testing::WithParamInterface<Waiting> {};

// A source that delivers in long blocks is given one and a half of them before the fill;
// one with short ones keeps the plain gap.
TEST_P(FillWaits, ForTheSourcesDeliveryInterval) {
  const auto& c = GetParam();
  audio.addOutput(9, "Desk");
  audio.addInput(12, "Line In");
  audio.interval = c.interval;
  make(c.pc);
  open();
  ASSERT_EQ(messages.size(), 1u);
  tickAt(c.quietAt);
  EXPECT_TRUE(writes.empty());
  tickAt(c.filledAt);
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0], static_cast<std::size_t>((c.filledAt - 64.0) * 48000));
}

INSTANTIATE_TEST_SUITE_P(
    Table, FillWaits,
    ::testing::Values(Waiting{"PcShortFragments", true, 0.02, 64.03125, 64.0625},
                      Waiting{"PcLongFragments", true, 0.25, 64.3125, 64.375},
                      Waiting{"MicShortFragments", false, 0.046, 64.25, 64.3125},
                      Waiting{"MicTwoSecondBlocks", false, 2.0, 66.875, 67.0}),
    [](const auto& info) { return std::string(info.param.name); });

// As PulseAudio's sine source delivers: a backlog of 4 s at the start, then 2 s every 2 s,
// a little early or late. Only the backlog's time before the start gives way.
TEST_F(AudioRunnerTest, BlocksOnTimeForTheirIntervalAreNeitherFilledNorCut) {
  audio.addInput(12, "Sine");
  audio.inputFormat = {1, 48000, true};
  audio.interval = 2.0;
  make(false);
  open();
  speak(64.0, 192000);
  EXPECT_EQ(samples.size(), 4800u);  // its newest tenth of a second
  for (const double at : {65.625, 67.75, 69.5, 71.625, 73.875, 75.625}) {
    tickUntil(at);
    speak(at, 96000);
  }
  tickUntil(77.5);
  EXPECT_EQ(zeros(), 0u);
  EXPECT_EQ(samples.size(), 4800u + 6 * 96000);
  EXPECT_TRUE(unbrokenFrom(0));
  EXPECT_EQ(samples.back(), static_cast<float>(spoken));
}

// Blocks of 2 s that stop: zeros after 3 s, then at the plain gap, on the clock. A block
// that comes late keeps only what lies beyond the zeros; the source is then on time again.
TEST_F(AudioRunnerTest, StalledBlocksAreFilledAndALateBlockGivesWayToTheFill) {
  audio.addInput(12, "Sine");
  audio.inputFormat = {1, 48000, true};
  audio.interval = 2.0;
  make(false);
  open();
  speak(66.0, 96000);
  speak(68.0, 96000);
  tickUntil(70.875);
  EXPECT_EQ(zeros(), 0u);
  tickAt(71.0);
  EXPECT_EQ(writes.back(), 144000u);  // the 3 s since the last block at once
  tickUntil(71.375);
  EXPECT_EQ(writes.back(), 18000u);  // then at the plain gap
  const std::size_t beforeLate = samples.size();
  speak(71.5, 96000);
  // 7.6 s of the clock's time may be written, 7.375 s were: the newest 0.225 s of it.
  ASSERT_EQ(samples.size() - beforeLate, 10800u);
  EXPECT_EQ(samples.back(), static_cast<float>(spoken));
  EXPECT_TRUE(unbrokenFrom(beforeLate));
  const std::size_t onTime = samples.size();
  tickUntil(73.5);
  speak(73.5, 96000);
  EXPECT_EQ(samples.size() - onTime, 96000u);
  EXPECT_TRUE(unbrokenFrom(beforeLate));

  // Stopped for good: the stream keeps to the clock with zeros.
  tickUntil(90.0);
  const double streamed = static_cast<double>(samples.size()) / 48000;
  EXPECT_NEAR(streamed, 90.0 - 64.0, 0.3);
  EXPECT_TRUE(std::all_of(samples.begin() + static_cast<std::ptrdiff_t>(onTime) + 96000,
                          samples.end(), [](float s) { return s == 0.0f; }));
}

// Fragments every 1/64 s keep the fill 0.05 s away without moving the timer for each: only
// the one that finds the deadline within an interval re-arms. When they stop right after,
// the timer wakes at the older deadline, writes nothing, and the fill comes 0.05 s after
// the last fragment, not later.
TEST_F(AudioRunnerTest, FragmentsMoveTheFillDeadlineOnlyWhenItIsNear) {
  audio.addOutput(9, "Desk");
  AudioStreamBasicDescription format;
  format.mSampleRate = 48000;
  format.mFormatFlags = kAudioFormatFlagIsFloat;
  format.mChannelsPerFrame = 2;
  format.mBitsPerChannel = 32;
  audio.setTapFormat(format);
  audio.interval = 0.015625;
  make(true, false, true);
  open();
  ASSERT_EQ(messages.size(), 1u);
  const std::size_t beforeSound = armed.size();
  double last = 0;
  for (int i = 1; i <= 12; ++i) {
    last = 64.0 + i * 0.015625;
    now = last;
    playInterleavedStereo(std::vector<float>(1500, 0.5f));
    // The armed deadline is never later than the fill is due.
    EXPECT_LE(armed.back(), last + 0.05);
  }
  // One re-arm for every three fragments, each for the fill after the newest one.
  EXPECT_EQ(armed.size() - beforeSound, 4u);
  EXPECT_EQ(armed.back(), last + 0.05);
  EXPECT_EQ(zeros(), 0u);

  // Stopped after a fragment that left an older deadline armed.
  now = last + 0.015625;
  playInterleavedStereo(std::vector<float>(1500, 0.5f));
  last = now;
  const double older = armed.back();
  ASSERT_LT(older, last + 0.05);
  const std::size_t written = samples.size();
  tickAt(older);
  EXPECT_EQ(samples.size(), written);
  EXPECT_EQ(armed.back(), last + 0.05);
  // The clock read a microsecond on, as 0.05 s is no binary fraction.
  tickAt(armed.back() + 0x1p-20);
  ASSERT_GT(samples.size(), written);
  EXPECT_EQ(zeros(), samples.size() - written);
}

}  // namespace
}  // namespace tunelark
