/*
 * Checks how the device queries turn a platform's property answers into ids, names and a device
 * list. Each test scripts answers on a FakeAudio by object, selector and, for streams, scope, then
 * calls the query. Failures come back as plain values: nullopt, a question mark, an empty list or
 * a false flag. For the list, the announced size fixes the number of entries, and the stream sizes
 * of each id then decide its two flags.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "audio/DeviceQueries.hpp"
#include "doubles/FakeAudio.hpp"

namespace tunelark {
namespace {

using namespace platform;
using test::FakeAudio;

TEST(DefaultDevice, ReadsOutputOrInputOfTheSystemObject) {
  FakeAudio audio;
  audio.setId(kAudioObjectSystemObject, kSelectorDefaultOutput, 42);
  audio.setId(kAudioObjectSystemObject, kSelectorDefaultInput, 43);
  EXPECT_EQ(defaultDevice(audio, true), 42u);
  EXPECT_EQ(defaultDevice(audio, false), 43u);
}

// Zero is no valid device, so a successful answer of 0 must look the same to the caller as a
// failed query.
TEST(DefaultDevice, IdZeroAndFailureAreBothAbsent) {
  FakeAudio audio;
  audio.setId(kAudioObjectSystemObject, kSelectorDefaultOutput, 0);
  audio.fail(kAudioObjectSystemObject, kSelectorDefaultInput, kAudioNotRunning);
  EXPECT_EQ(defaultDevice(audio, true), std::nullopt);
  EXPECT_EQ(defaultDevice(audio, false), std::nullopt);
}

TEST(StringProperty, CopiesTheText) {
  FakeAudio audio;
  audio.setString(7, kSelectorUID, "desk-uid");
  EXPECT_EQ(stringProperty(audio, 7, kSelectorUID), "desk-uid");
}

TEST(StringProperty, NullReferenceWithSuccessIsAbsentAndTheNameIsAQuestionMark) {
  FakeAudio audio;
  audio.setString(7, kSelectorName, std::nullopt);
  EXPECT_EQ(stringProperty(audio, 7, kSelectorName), std::nullopt);
  EXPECT_EQ(deviceName(audio, 7), "?");
}

TEST(DeviceName, FailingQueryGivesQuestionMark) {
  FakeAudio audio;
  audio.fail(7, kSelectorName, kAudioBadObject);
  // The same device is asked again once its name can be read, so a question mark must not be
  // remembered.
  EXPECT_EQ(deviceName(audio, 7), "?");
  audio.setString(7, kSelectorName, "Desk Speakers");
  EXPECT_EQ(deviceName(audio, 7), "Desk Speakers");
}

class AllDevicesTest : public ::testing::Test {
 protected:
  // Scripts the device list. `reported` replaces the announced size, so that it can disagree with
  // the bytes really written; left out, the size follows from the ids.
  void list(std::vector<AudioObjectID> ids, std::optional<std::uint32_t> reported = {}) {
    FakeAudio::Answer answer;
    answer.bytes.resize(ids.size() * 4);
    // An empty vector may hand out a null pointer, which memcpy must not be given even for zero
    // bytes.
    if (!ids.empty()) std::memcpy(answer.bytes.data(), ids.data(), answer.bytes.size());
    answer.dataSize = reported;
    audio.set(kAudioObjectSystemObject, kSelectorDevices, kScopeGlobal, answer);
  }
  // Scripts a size without bytes, as the flags depend on the size alone.
  void streams(AudioObjectID id, std::uint32_t scope, std::uint32_t size) {
    FakeAudio::Answer answer;
    answer.dataSize = size;
    audio.set(id, kSelectorStreams, scope, answer);
  }
  FakeAudio audio;
};

// A size of 0 and a failed query both give false, and a device with neither direction, such as 12,
// still keeps its place in the list.
TEST_F(AllDevicesTest, FlagsComeFromStreamSizesInListOrder) {
  list({10, 11, 12});
  streams(10, kScopeOutput, 4);
  streams(10, kScopeInput, 0);
  streams(11, kScopeInput, 8);
  audio.fail(11, kSelectorStreams, kAudioBadObject, kScopeOutput);
  audio.fail(12, kSelectorStreams, kAudioBadObject, kScopeOutput);
  audio.fail(12, kSelectorStreams, kAudioBadObject, kScopeInput);
  const std::vector<DeviceEntry> expected{{10, true, false}, {11, false, true}, {12, false, false}};
  EXPECT_EQ(allDevices(audio), expected);
}

TEST_F(AllDevicesTest, ZeroSizeGivesEmptyListWithoutDataQuery) {
  list({}, 0);
  EXPECT_TRUE(allDevices(audio).empty());
}

TEST_F(AllDevicesTest, FailingSizeOrDataQueryGivesEmptyList) {
  audio.fail(kAudioObjectSystemObject, kSelectorDevices, kAudioNotRunning);
  EXPECT_TRUE(allDevices(audio).empty());
}

TEST_F(AllDevicesTest, ShorterDataKeepsTheCountOfTheSizeQuery) {
  // 8 bytes announced, 4 written: the second entry is id 0 with both flags false.
  list({10}, 8);
  streams(10, kScopeOutput, 4);
  const std::vector<DeviceEntry> expected{{10, true, false}, {0, false, false}};
  EXPECT_EQ(allDevices(audio), expected);
}

TEST_F(AllDevicesTest, SizeBelowOneIdGivesNoEntries) {
  // 3 bytes hold no whole 4-byte id: the division gives 0 entries, not one rounded up.
  list({}, 3);
  EXPECT_TRUE(allDevices(audio).empty());
}

}  // namespace
}  // namespace tunelark
