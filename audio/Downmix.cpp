#include "audio/Downmix.hpp"

#include <algorithm>
#include <cstring>

namespace tunelark {

namespace {

// Adds each frame's channel sum to `mono`. A channel count known at compile time (the
// common mono and stereo buffers) lets the compiler vectorize the loop; the arithmetic is
// the same for every count.
template <std::uint32_t kChannels>
void addFrames(const unsigned char* samples, std::uint32_t channels, std::size_t frames,
               float* __restrict mono) {
  const std::uint32_t count = kChannels == 0 ? channels : kChannels;
  for (std::size_t j = 0; j < frames; ++j) {
    float sum = 0.0f;
    for (std::uint32_t c = 0; c < count; ++c) {
      float sample;
      std::memcpy(&sample, samples + 4 * (j * count + c), 4);
      sum += sample;
    }
    mono[j] += sum;
  }
}

}  // namespace

std::optional<std::vector<float>> downmix(const platform::AudioBufferList* list, bool isFloat) {
  if (list == nullptr || list->mNumberBuffers == 0 || list->mBuffers[0].mDataByteSize == 0) {
    return std::nullopt;
  }
  const auto& first = list->mBuffers[0];
  const std::size_t frames =
      first.mDataByteSize / (4 * std::max<std::uint32_t>(first.mNumberChannels, 1));
  std::vector<float> mono(frames, 0.0f);
  if (!isFloat) return mono;
  std::uint32_t total = 0;
  for (std::uint32_t b = 0; b < list->mNumberBuffers; ++b) {
    const auto& buffer = list->mBuffers[b];
    if (buffer.mData == nullptr) continue;
    const std::uint32_t channels = std::max<std::uint32_t>(buffer.mNumberChannels, 1);
    const std::size_t available =
        std::min<std::size_t>(buffer.mDataByteSize / (4 * channels), frames);
    const auto* samples = static_cast<const unsigned char*>(buffer.mData);
    switch (channels) {
      case 1:
        addFrames<1>(samples, channels, available, mono.data());
        break;
      case 2:
        addFrames<2>(samples, channels, available, mono.data());
        break;
      default:
        addFrames<0>(samples, channels, available, mono.data());
    }
    total += channels;
  }
  if (frames > 0 && total >= 2) {
    const auto divisor = static_cast<float>(total);
    for (auto& sample : mono) sample /= divisor;
  }
  return mono;
}

}  // namespace tunelark
