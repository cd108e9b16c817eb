// The two mono mixes: the tap's buffer lists and the microphone's PCM buffers.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>

#include "audio/Downmix.hpp"
#include "audio/Microphone.hpp"

namespace tunelark {
namespace {

using platform::AudioBuffer;
using platform::AudioBufferList;

// One row of the table. buffers and channels run in parallel, one entry for each buffer, while
// nullData may be shorter: a buffer beyond its end has data.
struct ListCase {
  const char* name;
  std::vector<std::vector<float>> buffers;  // samples of each buffer
  std::vector<std::uint32_t> channels;      // mNumberChannels of each buffer
  std::vector<bool> nullData;
  bool isFloat;
  // Holds nullopt when the list delivers nothing, which is not the same as an empty mix.
  std::optional<std::vector<float>> expected;
};

class DownmixCases : public ::testing::TestWithParam<ListCase> {};

TEST_P(DownmixCases, GivesTheMeanOfAllChannels) {
  auto c = GetParam();
  std::vector<AudioBuffer> buffers;
  for (std::size_t i = 0; i < c.buffers.size(); ++i) {
    // A sample takes 4 bytes, so four samples give 16 bytes, or two frames at two channels. A null
    // buffer keeps its byte and channel counts, so only its pointer tells that it has no data.
    buffers.push_back({c.channels[i], static_cast<std::uint32_t>(c.buffers[i].size() * 4),
                       i < c.nullData.size() && c.nullData[i] ? nullptr : c.buffers[i].data()});
  }
  AudioBufferList list{static_cast<std::uint32_t>(buffers.size()), buffers.data()};
  // The mean is taken over the channels that have data: with the first of three buffers null,
  // frame 0 is (0.25 + 0.25) / 2 = 0.25 and frame 1 is (0.75 + 0.25) / 2 = 0.5. The table's values
  // are exact in binary, so plain equality will do.
  EXPECT_EQ(downmix(&list, c.isFloat), c.expected);

  // A buffer kept from an earlier, longer cycle: nothing of it may show through.
  const std::vector<float> stale(7, 99.0f);
  std::vector<float> kept = stale;
  EXPECT_EQ(downmix(&list, c.isFloat, kept), c.expected.has_value());
  // If nothing is delivered, the caller's vector must stay as it was, all seven samples of it;
  // otherwise it must be cut to the new length.
  EXPECT_EQ(kept, c.expected.value_or(stale));
}

// The first buffer sets the length. A longer second one is cut to it, (1 + 0.5) / 2 = 0.75, and a
// shorter one adds nothing where it has ended but still counts in the divisor, so frame 1 is (1 +
// 0) / 2 = 0.5.
INSTANTIATE_TEST_SUITE_P(
    Table, DownmixCases,
    ::testing::Values(
        ListCase{"StereoInterleaved",
                 {{0.5f, 0.25f, -0.5f, 0.75f}},
                 {2},
                 {},
                 true,
                 std::vector<float>{0.375f, 0.125f}},
        ListCase{"TwoMonoBuffers",
                 {{0.5f, -0.5f}, {0.25f, 0.75f}},
                 {1, 1},
                 {},
                 true,
                 std::vector<float>{0.375f, 0.125f}},
        ListCase{"FirstBufferNullGivesTheOthersMean",
                 {{0.5f, -0.5f}, {0.25f, 0.75f}, {0.25f, 0.25f}},
                 {1, 1, 1},
                 {true},
                 true,
                 std::vector<float>{0.25f, 0.5f}},
        ListCase{"SecondBufferNullIsNotCounted",
                 {{0.5f, -0.5f}, {0.25f, 0.75f}},
                 {1, 1},
                 {false, true},
                 true,
                 std::vector<float>{0.5f, -0.5f}},
        ListCase{"OneChannelIsNotDivided",
                 {{0.5f, 3.0f}},
                 {1},
                 {},
                 true,
                 std::vector<float>{0.5f, 3.0f}},
        ListCase{"ZeroChannelsCountAsOne",
                 {{0.5f, 3.0f}},
                 {0},
                 {},
                 true,
                 std::vector<float>{0.5f, 3.0f}},
        // 16-bit integers: zeros, counted at 4 bytes a sample whatever the format.
        ListCase{"NotFloatGivesZeros", {{1, 2, 3, 4}}, {2}, {}, false, std::vector<float>{0, 0}},
        ListCase{"EmptyFirstBufferDeliversNothing", {{}}, {2}, {}, true, std::nullopt},
        ListCase{"SecondBufferLongerIsCut",
                 {{1.0f}, {0.5f, 0.5f, 0.5f}},
                 {1, 1},
                 {},
                 true,
                 std::vector<float>{0.75f}},
        ListCase{"SecondBufferShorterAddsWhereItHas",
                 {{1.0f, 1.0f}, {1.0f}},
                 {1, 1},
                 {},
                 true,
                 std::vector<float>{1.0f, 0.5f}}),
    [](const auto& info) { return std::string(info.param.name); });

// Lengths around the vector widths the compiler may use, for each channel count with a
// loop of its own and one without: every frame is the plain mean, remainders included.
TEST(Downmix, EveryFrameOfAnyLengthIsTheMean) {
  for (const std::uint32_t channels : {1u, 2u, 3u, 6u}) {
    for (const std::size_t frames : {1, 3, 4, 7, 8, 9, 15, 16, 17, 33, 882}) {
      std::vector<float> samples(frames * channels);
      // Whole numbers from -6 to 6 add up exactly in a float, so the order in which the mix adds
      // the channels cannot change the sum. Only the division may round.
      for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<float>(i % 13) - 6.0f;
      AudioBuffer buffer{channels, static_cast<std::uint32_t>(samples.size() * 4), samples.data()};
      AudioBufferList list{1, &buffer};
      const auto mono = downmix(&list, true);
      ASSERT_TRUE(mono);
      ASSERT_EQ(mono->size(), frames);
      for (std::size_t j = 0; j < frames; ++j) {
        float sum = 0.0f;
        for (std::uint32_t c = 0; c < channels; ++c) sum += samples[j * channels + c];
        ASSERT_EQ((*mono)[j], channels == 1 ? sum : sum / static_cast<float>(channels))
            << channels << " channels, " << frames << " frames, frame " << j;
      }
    }
  }
}

TEST(Downmix, NoBuffersOrNoListDeliversNothing) {
  AudioBufferList list{0, nullptr};
  EXPECT_EQ(downmix(&list, true), std::nullopt);
  EXPECT_EQ(downmix(nullptr, true), std::nullopt);
}

// Four bytes hold one sample and a stereo frame needs two, so the frame count rounds down to 0.
// The result is then an empty vector, not nullopt.
TEST(Downmix, FirstBufferBelowOneFrameDeliversEmpty) {
  float sample = 1.0f;
  AudioBuffer buffer{2, 4, &sample};
  AudioBufferList list{1, &buffer};
  EXPECT_EQ(downmix(&list, true), std::vector<float>{});
}

struct PcmCase {
  const char* name;
  std::vector<std::vector<float>> data;  // one vector (interleaved) or one per channel
  // stride is the step from one sample of a channel to its next: 1 when each channel has its own
  // vector, the channel count when they are interleaved.
  std::uint32_t frames, channels, stride;
  bool interleaved;
  std::vector<float> expected;
};

class MicMixCases : public ::testing::TestWithParam<PcmCase> {};

TEST_P(MicMixCases, GivesTheMeanOfTheChannels) {
  auto c = GetParam();
  std::vector<float*> pointers;
  for (auto& channel : c.data) pointers.push_back(channel.data());
  platform::AudioPCMBuffer buffer;
  buffer.floatChannelData = pointers.data();
  buffer.frameLength = c.frames;
  buffer.stride = c.stride;
  buffer.format = {c.channels, 48000, c.interleaved};
  EXPECT_EQ(mixToMono(buffer), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, MicMixCases,
    ::testing::Values(
        PcmCase{"StereoSeparate", {{1.0f, 0.5f}, {0.0f, 0.5f}}, 2, 2, 1, false, {0.5f, 0.5f}},
        PcmCase{"StereoInterleaved", {{1.0f, 0.0f, 0.5f, 0.5f}}, 2, 2, 2, true, {0.5f, 0.5f}},
        PcmCase{"OneChannelUnchanged", {{0.3f, -0.7f}}, 2, 1, 1, false, {0.3f, -0.7f}},
        PcmCase{"ZeroFrames", {{}}, 0, 2, 2, true, {}},
        PcmCase{"ThreeChannels", {{3.0f, 0.0f, 0.0f}}, 1, 3, 3, true, {1.0f}}),
    [](const auto& info) { return std::string(info.param.name); });

// Packed buffers of one, two and three channels, lengths around the vector widths, with
// negative zeros among the samples: every frame has the bits of the plain sum over the
// channels in order, from +0, divided by their count.
TEST(MicMix, EveryFrameOfAnyLengthHasTheBitsOfTheMean) {
  for (const std::uint32_t channels : {1u, 2u, 3u}) {
    for (const std::uint32_t frames : {1u, 3u, 4u, 7u, 8u, 9u, 17u, 2048u}) {
      std::vector<float> samples(std::size_t{frames} * channels);
      // Multiples of 0.1 are not exact in a float, so the sums round and the order of adding can
      // show in the last bits. Every fifth sample is -0.
      for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = i % 5 == 0 ? -0.0f : static_cast<float>(i % 11) * 0.1f - 0.5f;
      const float* pointer = samples.data();
      platform::AudioPCMBuffer buffer;
      buffer.floatChannelData = &pointer;
      buffer.frameLength = frames;
      buffer.stride = channels;
      buffer.format = {channels, 48000, true};
      const auto mono = mixToMono(buffer);
      ASSERT_TRUE(mono);
      ASSERT_EQ(mono->size(), frames);
      for (std::size_t j = 0; j < frames; ++j) {
        float sum = 0.0f;
        // Starting from +0 turns a lone -0 into +0, since -0 + +0 is +0: a single channel copied
        // as it is would fail at sample 0.
        for (std::uint32_t c = 0; c < channels; ++c) sum = samples[j * channels + c] + sum;
        if (channels > 1) sum /= static_cast<float>(channels);
        // Equality of floats takes -0 and +0 as the same, so the bits are compared instead.
        ASSERT_EQ(std::bit_cast<std::uint32_t>((*mono)[j]), std::bit_cast<std::uint32_t>(sum))
            << channels << " channels, " << frames << " frames, frame " << j;
      }
    }
  }
}

TEST(MicMix, NullDataDeliversNothing) {
  platform::AudioPCMBuffer buffer;
  buffer.frameLength = 10;
  buffer.format = {2, 48000, true};
  // Ten frames are announced but no channel pointers are set, so the frame count alone may not be
  // relied on.
  EXPECT_EQ(mixToMono(buffer), std::nullopt);
}

}  // namespace
}  // namespace tunelark
