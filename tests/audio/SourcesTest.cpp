// The system tap and the microphone on a scripted audio platform: texts, calls, clean-up.
#include <gtest/gtest.h>

#include <cstring>

#include "audio/Microphone.hpp"
#include "audio/SystemTap.hpp"
#include "doubles/FakeAudio.hpp"

namespace tunelark {
namespace {

using namespace platform;
using test::FakeAudio;

AudioStreamBasicDescription floatStereo(double rate) {
  AudioStreamBasicDescription format;
  format.mSampleRate = rate;
  format.mFormatFlags = kAudioFormatFlagIsFloat;
  format.mChannelsPerFrame = 2;
  format.mBitsPerChannel = 32;
  return format;
}

// Opens a SystemTap on one FakeAudio, passed for both platform arguments, with one output device,
// id 9, and a readable tap format. A test scripts failures on the fake before it calls open() and
// reads its log afterwards. The callback only fills heard, which the tests read at once without
// waiting for ioQueue, as they call the IO block themselves.
class SystemTapTest : public ::testing::Test {
 protected:
  SystemTapTest() {
    audio.addOutput(9, "Desk Speakers");
    audio.setTapFormat(floatStereo(44100));
    ioQueue.startThread();
  }
  std::unique_ptr<SystemTap> open() {
    return SystemTap::open(
        audio, audio, ioQueue,
        [this](const AudioBufferList* list, double rate, bool isFloat) {
          heard.push_back({list != nullptr, rate, isFloat});
        },
        why);
  }
  struct Heard {
    bool list;
    double rate;
    bool isFloat;
  };
  FakeAudio audio;
  EventQueue ioQueue{"test.io"};
  std::vector<Heard> heard;
  // A text open() would not write, to show that success leaves the caller's string alone.
  std::string why = "untouched";
};

TEST_F(SystemTapTest, OpensTapAggregateAndStartsIt) {
  auto tap = open();
  ASSERT_NE(tap, nullptr);
  EXPECT_EQ(why, "untouched");
  EXPECT_EQ(tap->said(),
            "every app's sound (a PulseAudio tap on Desk Speakers), 44100 Hz, 2 channels");
  // The aggregate needs the tap and the procedure needs the aggregate, so the order is fixed. In
  // the fake's log 500 is the tap, 600 the aggregate and 77 the IO procedure.
  const std::vector<std::string> expected{"createProcessTap", "createAggregateDevice",
                                          "createIOProcIDWithBlock 600", "deviceStart 600 77"};
  EXPECT_EQ(audio.log, expected);
  EXPECT_EQ(audio.ioQueue, &ioQueue);
}

TEST_F(SystemTapTest, AggregateDescriptionHoldsExactlyTheEightEntries) {
  auto tap = open();
  ASSERT_TRUE(audio.aggregateDescription && audio.tapDescription);
  const auto& d = *audio.aggregateDescription;
  const std::string& tapUuid = audio.tapDescription->UUID();
  ASSERT_EQ(d.size(), 8u);
  EXPECT_EQ(*textAt(d, "name"), "Tunelark");
  EXPECT_EQ(*textAt(d, "master"), "Desk Speakers-uid");
  // The aggregate and the tap each get an id of 36 characters with no hex letters in lower case.
  // textAt gives a pointer, which must be checked before it is read.
  for (const auto* uuid : {textAt(d, "uid"), &tapUuid}) {
    ASSERT_NE(uuid, nullptr);
    ASSERT_EQ(uuid->size(), 36u);
    EXPECT_EQ(uuid->find_first_of("abcdef"), std::string::npos) << *uuid;
  }
  EXPECT_NE(*textAt(d, "uid"), tapUuid);
  // std::get throws on another type, so these lines check the type of an entry as well as its
  // value.
  EXPECT_EQ(std::get<bool>(lookUp(d, "private")->value), true);
  EXPECT_EQ(std::get<bool>(lookUp(d, "stacked")->value), false);
  EXPECT_EQ(std::get<bool>(lookUp(d, "tapautostart")->value), true);
  const auto& subdevices =
      std::get<std::vector<PropertyDictionary>>(lookUp(d, "subdevices")->value);
  ASSERT_EQ(subdevices.size(), 1u);
  EXPECT_EQ(*textAt(subdevices[0], "uid"), "Desk Speakers-uid");
  const auto& taps = std::get<std::vector<PropertyDictionary>>(lookUp(d, "taps")->value);
  ASSERT_EQ(taps.size(), 1u);
  // The tap is joined to the aggregate by its uid, so this must be the one of the tap description.
  EXPECT_EQ(*textAt(taps[0], "uid"), tapUuid);
  EXPECT_EQ(std::get<bool>(lookUp(taps[0], "drift")->value), true);
  // A mixdown that excludes no process is what makes it every app's sound.
  EXPECT_TRUE(audio.tapDescription->stereoMixdown());
  EXPECT_TRUE(audio.tapDescription->excludedProcesses().empty());
}

TEST_F(SystemTapTest, IoBlockPassesCapturedRateAndFloatFlag) {
  auto tap = open();
  ASSERT_TRUE(audio.ioBlock);
  AudioBufferList list{};
  // The other arguments are null, so the rate and the flag can come only from the format read in
  // open().
  audio.ioBlock(nullptr, &list, nullptr, nullptr, nullptr);
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_EQ(heard[0].rate, 44100);
  EXPECT_TRUE(heard[0].isFloat);
}

struct FormatCase {
  const char* name;
  std::optional<AudioStreamBasicDescription> format;  // absent: the read fails
  double rate;
  bool isFloat;
  const char* said;
};

class TapFormatCases : public SystemTapTest, public ::testing::WithParamInterface<FormatCase> {};

TEST_P(TapFormatCases, DecideRateFlagAndText) {
  const auto& c = GetParam();
  if (c.format) {
    audio.setTapFormat(*c.format);
  } else {
    // The failure is tied to an object id, so the id that the next tap will get is used before the
    // tap exists.
    audio.fail(audio.nextTap, kSelectorTapFormat, kAudioUnknownProperty);
  }
  auto tap = open();
  ASSERT_NE(tap, nullptr);
  EXPECT_EQ(tap->said(), c.said);
  AudioBufferList list{};
  audio.ioBlock(nullptr, &list, nullptr, nullptr, nullptr);
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_EQ(heard[0].rate, c.rate);
  EXPECT_EQ(heard[0].isFloat, c.isFloat);
}

AudioStreamBasicDescription int16() {
  auto format = floatStereo(48000);
  format.mFormatFlags = 0;
  format.mBitsPerChannel = 16;
  return format;
}
// The float flag is set but the samples have 64 bits, so the tap must not report them as float.
// The text drops the fraction, 96000, while the callback gets 96000.7.
AudioStreamBasicDescription float64() {
  auto format = floatStereo(96000.7);
  format.mBitsPerChannel = 64;
  return format;
}

// A format that cannot be read falls back to 48000 Hz float and says 0 channels. A rate of 0
// replaces the rate alone: the 2 channels stay.
INSTANTIATE_TEST_SUITE_P(
    Table, TapFormatCases,
    ::testing::Values(
        FormatCase{"Unreadable", std::nullopt, 48000, true,
                   "every app's sound (a PulseAudio tap on Desk Speakers), 48000 Hz, 0 channels"},
        FormatCase{"RateZero", floatStereo(0), 48000, true,
                   "every app's sound (a PulseAudio tap on Desk Speakers), 48000 Hz, 2 channels"},
        FormatCase{"Int16", int16(), 48000, false,
                   "every app's sound (a PulseAudio tap on Desk Speakers), 48000 Hz, 2 channels"},
        FormatCase{"FloatButNot32Bits", float64(), 96000.7, false,
                   "every app's sound (a PulseAudio tap on Desk Speakers), 96000 Hz, 2 channels"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SystemTapTest, NamelessOutputIsAQuestionMark) {
  // Only the name is missing here; the device still has its uid, so the tap opens. Without the uid
  // it does not, as the row NoUid below shows.
  audio.setString(9, kSelectorName, std::nullopt);
  auto tap = open();
  ASSERT_NE(tap, nullptr);
  EXPECT_EQ(tap->said(), "every app's sound (a PulseAudio tap on ?), 44100 Hz, 2 channels");
}

struct FailureCase {
  const char* name;
  std::function<void(FakeAudio&)> script;
  const char* why;
  // The whole log: the calls up to the one that fails, then the release of what had been made,
  // newest first.
  std::vector<std::string> log;
};

class TapFailureCases : public SystemTapTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(TapFailureCases, GiveTheReasonAndLeaveNothingBehind) {
  const auto& c = GetParam();
  c.script(audio);
  EXPECT_EQ(open(), nullptr);
  EXPECT_EQ(why, c.why);
  EXPECT_EQ(audio.log, c.log);
  EXPECT_EQ(audio.liveTaps, 0);
  EXPECT_EQ(audio.liveAggregates, 0);
}

// What is undone depends on how far open() came: without an IO procedure there is nothing to stop,
// but after a failed deviceStart the device is still stopped and the procedure destroyed.
// statusCode packs four characters into a number, the first one highest: !dev is 33 * 2^24 + 100 *
// 2^16 + 101 * 2^8 + 118 = 560227702.
INSTANTIATE_TEST_SUITE_P(
    Table, TapFailureCases,
    ::testing::Values(
        FailureCase{
            "NoDefaultOutput",
            [](FakeAudio& a) { a.setId(kAudioObjectSystemObject, kSelectorDefaultOutput, 0); },
            "no output device",
            {}},
        FailureCase{"DefaultOutputFails",
                    [](FakeAudio& a) {
                      a.fail(kAudioObjectSystemObject, kSelectorDefaultOutput, kAudioNotRunning);
                    },
                    "no output device",
                    {}},
        FailureCase{"NoUid",
                    [](FakeAudio& a) { a.setString(9, kSelectorUID, std::nullopt); },
                    "no output device",
                    {}},
        FailureCase{"TapRefused",
                    [](FakeAudio& a) { a.tapStatus = -1; },
                    "the system tap was refused (-1)",
                    {"createProcessTap"}},
        FailureCase{"NoAggregate",
                    [](FakeAudio& a) { a.aggregateStatus = statusCode("!dev"); },
                    "no aggregate device for the tap (560227702)",
                    {"createProcessTap", "createAggregateDevice", "destroyProcessTap 500"}},
        FailureCase{"NoIoProc",
                    [](FakeAudio& a) { a.ioProcStatus = statusCode("nope"); },
                    "the tap would not start (1852797029)",
                    {"createProcessTap", "createAggregateDevice", "createIOProcIDWithBlock 600",
                     "destroyAggregateDevice 600", "destroyProcessTap 500"}},
        FailureCase{"StartFails",
                    [](FakeAudio& a) { a.startStatus = statusCode("stop"); },
                    "the tap would not start (1937010544)",
                    {"createProcessTap", "createAggregateDevice", "createIOProcIDWithBlock 600",
                     "deviceStart 600 77", "deviceStop 600 77", "destroyIOProcID 600 77",
                     "destroyAggregateDevice 600", "destroyProcessTap 500"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SystemTapTest, StopReleasesInOrderAndTwiceDoesNothingMore) {
  auto tap = open();
  ASSERT_NE(tap, nullptr);
  audio.log.clear();
  tap->stop();
  const std::vector<std::string> expected{"deviceStop 600 77", "destroyIOProcID 600 77",
                                          "destroyAggregateDevice 600", "destroyProcessTap 500"};
  EXPECT_EQ(audio.log, expected);
  tap->stop();
  EXPECT_EQ(audio.log, expected);
}

class MicrophoneTest : public ::testing::Test {
 protected:
  MicrophoneTest() {
    audio.addInput(12, "Line In");
    queue.startThread();
  }
  std::unique_ptr<Microphone> open() {
    return Microphone::open(
        audio, audio,
        [this](std::vector<float> samples, double rate) {
          delivered.emplace_back(std::move(samples), rate);
        },
        why);
  }
  FakeAudio audio;
  EventQueue queue{"test.control"};
  std::vector<std::pair<std::vector<float>, double>> delivered;
  std::string why = "untouched";
};

TEST_F(MicrophoneTest, StartsWithTapOfBus0And2048Frames) {
  auto mic = open();
  ASSERT_NE(mic, nullptr);
  EXPECT_EQ(why, "untouched");
  EXPECT_EQ(mic->said(), "Line In, 44100 Hz, 2 channels");
  EXPECT_EQ(audio.tapBufferSize, 2048u);
  // The tap goes in before the engine starts; a buffer delivered earlier would reach no one.
  const std::vector<std::string> expected{"inputFormatForBus 0", "installTapOnBus 0",
                                          "startEngine"};
  EXPECT_EQ(audio.log, expected);
}

TEST_F(MicrophoneTest, TapBlockDeliversMonoOnTheQueue) {
  auto mic = open();
  ASSERT_TRUE(audio.tapBlock);
  std::vector<float> left{1.0f, 0.5f}, right{0.0f, 0.5f};
  float* pointers[] = {left.data(), right.data()};
  AudioPCMBuffer buffer{pointers, 2, 1, {2, 22050, false}};
  audio.tapBlock(buffer, 0);
  queue.sync([] {});
  ASSERT_EQ(delivered.size(), 1u);
  EXPECT_EQ(delivered[0].first, (std::vector<float>{0.5f, 0.5f}));
  // The rate is the buffer's own, not the 44100 Hz read when the microphone was opened.
  EXPECT_EQ(delivered[0].second, 22050);
  buffer.floatChannelData = nullptr;
  audio.tapBlock(buffer, 0);
  queue.sync([] {});
  // A buffer without data causes no callback, not even one with an empty vector, so the count
  // stays at 1.
  EXPECT_EQ(delivered.size(), 1u);
}

TEST_F(MicrophoneTest, NoInputDevice) {
  audio.setId(kAudioObjectSystemObject, kSelectorDefaultInput, 0);
  EXPECT_EQ(open(), nullptr);
  EXPECT_EQ(why, "no input device");
  // The device is looked up before the engine is touched, so there is nothing to undo.
  EXPECT_TRUE(audio.log.empty());
}

TEST_F(MicrophoneTest, SilentFormats) {
  for (const AudioFormat format : {AudioFormat{0, 48000, true}, AudioFormat{2, 0, true}}) {
    audio.inputFormat = format;
    // Cleared so that the second format cannot pass on the text the first one left.
    why.clear();
    EXPECT_EQ(open(), nullptr);
    EXPECT_EQ(why, "Line In gives no sound");
  }
}

TEST_F(MicrophoneTest, StartFailureRemovesTheTap) {
  audio.startError = "Connection refused";
  EXPECT_EQ(open(), nullptr);
  EXPECT_EQ(why, "Line In would not start (Connection refused)");
  // The tap was installed before the start failed, so it must come out again.
  EXPECT_EQ(audio.log.back(), "removeTapOnBus 0");
}

// Unlike the system tap's, this stop() does not skip its work on a second call: the tap is removed
// and then the engine stopped both times.
TEST_F(MicrophoneTest, StopRemovesTapThenStopsEveryTime) {
  auto mic = open();
  audio.log.clear();
  mic->stop();
  mic->stop();
  const std::vector<std::string> expected{"removeTapOnBus 0", "stopEngine", "removeTapOnBus 0",
                                          "stopEngine"};
  EXPECT_EQ(audio.log, expected);
}

}  // namespace
}  // namespace tunelark
