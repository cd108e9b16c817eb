// Mixing one second of 44100 Hz stereo float down to mono, in 882-frame buffers (20 ms,
// as the system tap delivers them) into the buffer the capture keeps, against the plain
// loop over frames and channels that any channel count takes, into a new zeroed vector each
// buffer as the capture once did. Prints frames per second of each.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "audio/Downmix.hpp"

namespace {

constexpr std::size_t kFrames = 44100;
constexpr std::size_t kBuffer = 882;

const std::vector<float>& stereo() {
  static const std::vector<float> samples = [] {
    std::vector<float> s(kFrames * 2);
    for (std::size_t i = 0; i < s.size(); ++i)
      s[i] = 0.5f * std::sin(static_cast<float>(i) * 0.07f);
    return s;
  }();
  return samples;
}

void Downmix(benchmark::State& state) {
  const auto& in = stereo();
  std::vector<float> mono;
  for (auto _ : state) {
    for (std::size_t at = 0; at < kFrames; at += kBuffer) {
      tunelark::platform::AudioBuffer buffer{2, kBuffer * 8,
                                             const_cast<float*>(in.data() + 2 * at)};
      tunelark::platform::AudioBufferList list{1, &buffer};
      tunelark::downmix(&list, true, mono);
      benchmark::DoNotOptimize(mono.data());
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kFrames));
}
BENCHMARK(Downmix);

// The loop with the channel count unknown to the compiler, reading each sample through
// memcpy as the mix must (the buffer's alignment is the platform's).
void PlainLoop(benchmark::State& state) {
  const auto& in = stereo();
  volatile std::uint32_t channelsSeen = 2;
  for (auto _ : state) {
    const std::uint32_t channels = channelsSeen;
    for (std::size_t at = 0; at < kFrames; at += kBuffer) {
      const auto* bytes = reinterpret_cast<const unsigned char*>(in.data() + 2 * at);
      std::vector<float> mono(kBuffer, 0.0f);
      for (std::size_t j = 0; j < kBuffer; ++j) {
        float sum = 0.0f;
        for (std::uint32_t c = 0; c < channels; ++c) {
          float sample;
          std::memcpy(&sample, bytes + 4 * (j * channels + c), 4);
          sum += sample;
        }
        mono[j] += sum;
      }
      for (auto& sample : mono) sample /= static_cast<float>(channels);
      benchmark::DoNotOptimize(mono.data());
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kFrames));
}
BENCHMARK(PlainLoop);

}  // namespace

BENCHMARK_MAIN();
