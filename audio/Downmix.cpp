#include "audio/Downmix.hpp"

#include <algorithm>
#include <cstring>

namespace tunelark {

namespace {

// Puts each frame's channel sum into `mono`, over what is there (`kAdd`) or in its place.
// A channel count known at compile time (the common mono and stereo buffers) lets the
// compiler vectorize the loop; the arithmetic is the same for every count. Writing in
// place gives the same bits as adding to zeros: a sum that starts at +0 is never -0.
template <std::uint32_t kChannels, bool kAdd>
void sumFrames(const unsigned char* samples, std::uint32_t channels, std::size_t frames,
               float* __restrict mono) {
  const std::uint32_t count = kChannels == 0 ? channels : kChannels;
  for (std::size_t j = 0; j < frames; ++j) {
    float sum = 0.0f;
    for (std::uint32_t c = 0; c < count; ++c) {
      float sample;
      std::memcpy(&sample, samples + 4 * (j * count + c), 4);
      sum += sample;
    }
    if constexpr (kAdd) {
      mono[j] += sum;
    } else {
      mono[j] = sum;
    }
  }
}

template <bool kAdd>
void sumBuffer(const unsigned char* samples, std::uint32_t channels, std::size_t frames,
               float* mono) {
  switch (channels) {
    case 1:
      sumFrames<1, kAdd>(samples, channels, frames, mono);
      break;
    case 2:
      sumFrames<2, kAdd>(samples, channels, frames, mono);
      break;
    default:
      sumFrames<0, kAdd>(samples, channels, frames, mono);
  }
}

}  // namespace

bool downmix(const platform::AudioBufferList* list, bool isFloat, std::vector<float>& mono) {
  if (list == nullptr || list->mNumberBuffers == 0 || list->mBuffers[0].mDataByteSize == 0) {
    return false;
  }
  const auto& first = list->mBuffers[0];
  const std::size_t frames =
      first.mDataByteSize / (4 * std::max<std::uint32_t>(first.mNumberChannels, 1));
  mono.resize(frames);
  // The first buffer holds every frame and so overwrites all of `mono`; without it, the
  // others add to zeros.
  if (!isFloat || first.mData == nullptr) std::fill(mono.begin(), mono.end(), 0.0f);
  if (!isFloat) return true;
  std::uint32_t total = 0;
  for (std::uint32_t b = 0; b < list->mNumberBuffers; ++b) {
    const auto& buffer = list->mBuffers[b];
    if (buffer.mData == nullptr) continue;
    const std::uint32_t channels = std::max<std::uint32_t>(buffer.mNumberChannels, 1);
    const std::size_t available =
        std::min<std::size_t>(buffer.mDataByteSize / (4 * channels), frames);
    const auto* samples = static_cast<const unsigned char*>(buffer.mData);
    if (b == 0) {
      sumBuffer<false>(samples, channels, available, mono.data());
    } else {
      sumBuffer<true>(samples, channels, available, mono.data());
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
