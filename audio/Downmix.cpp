#include "audio/Downmix.hpp"

#include <algorithm>
#include <cstring>

namespace tunelark {

namespace {

enum class Put { sum, mean, add };

// Puts each frame's channel sum into `mono`: in its place, divided by `divisor` in its
// place, or added to what is there. A channel count known at compile time (the common mono
// and stereo buffers) lets the compiler vectorize the loop; the arithmetic is the same for
// every count. Writing in place gives the same bits as adding to zeros (a sum that starts
// at +0 is never -0), and dividing here the same as dividing after.
template <std::uint32_t kChannels, Put kPut>
void sumFrames(const unsigned char* samples, std::uint32_t channels, std::size_t frames,
               float divisor, float* __restrict mono) {
  const std::uint32_t count = kChannels == 0 ? channels : kChannels;
  for (std::size_t j = 0; j < frames; ++j) {
    float sum = 0.0f;
    for (std::uint32_t c = 0; c < count; ++c) {
      float sample;
      std::memcpy(&sample, samples + 4 * (j * count + c), 4);
      sum += sample;
    }
    if constexpr (kPut == Put::add) {
      mono[j] += sum;
    } else if constexpr (kPut == Put::mean) {
      mono[j] = sum / divisor;
    } else {
      mono[j] = sum;
    }
  }
}

template <Put kPut>
void sumBuffer(const unsigned char* samples, std::uint32_t channels, std::size_t frames,
               float divisor, float* mono) {
  switch (channels) {
    case 1:
      sumFrames<1, kPut>(samples, channels, frames, divisor, mono);
      break;
    case 2:
      sumFrames<2, kPut>(samples, channels, frames, divisor, mono);
      break;
    default:
      sumFrames<0, kPut>(samples, channels, frames, divisor, mono);
  }
}

}  // namespace

bool downmix(const platform::AudioBufferList* list, bool isFloat, std::vector<float>& mono) {
  if (list == nullptr || list->mNumberBuffers == 0 || list->mBuffers[0].mDataByteSize == 0) {
    return false;
  }
  const auto channelsOf = [](const platform::AudioBuffer& buffer) {
    return std::max<std::uint32_t>(buffer.mNumberChannels, 1);
  };
  const auto& first = list->mBuffers[0];
  const std::size_t frames = first.mDataByteSize / (4 * channelsOf(first));
  mono.resize(frames);
  // The first buffer holds every frame and so overwrites all of `mono`; without it, the
  // others add to zeros.
  if (!isFloat || first.mData == nullptr) std::fill(mono.begin(), mono.end(), 0.0f);
  if (!isFloat) return true;
  // The usual list, one interleaved buffer, is mixed in one pass.
  if (list->mNumberBuffers == 1 && first.mData != nullptr) {
    const std::uint32_t channels = channelsOf(first);
    const auto* samples = static_cast<const unsigned char*>(first.mData);
    if (channels == 1) {
      sumBuffer<Put::sum>(samples, channels, frames, 1.0f, mono.data());
    } else {
      sumBuffer<Put::mean>(samples, channels, frames, static_cast<float>(channels), mono.data());
    }
    return true;
  }
  std::uint32_t total = 0;
  for (std::uint32_t b = 0; b < list->mNumberBuffers; ++b) {
    const auto& buffer = list->mBuffers[b];
    if (buffer.mData == nullptr) continue;
    const std::uint32_t channels = channelsOf(buffer);
    const std::size_t available =
        std::min<std::size_t>(buffer.mDataByteSize / (4 * channels), frames);
    const auto* samples = static_cast<const unsigned char*>(buffer.mData);
    if (b == 0) {
      sumBuffer<Put::sum>(samples, channels, available, 1.0f, mono.data());
    } else {
      sumBuffer<Put::add>(samples, channels, available, 1.0f, mono.data());
    }
    total += channels;
  }
  if (frames > 0 && total >= 2) {
    const auto divisor = static_cast<float>(total);
    for (auto& sample : mono) sample /= divisor;
  }
  return true;
}

std::optional<std::vector<float>> downmix(const platform::AudioBufferList* list, bool isFloat) {
  std::vector<float> mono;
  if (!downmix(list, isFloat, mono)) return std::nullopt;
  return mono;
}

}  // namespace tunelark
