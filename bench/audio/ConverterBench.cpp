// 44100 Hz to 48000 Hz mono: the converter against libsamplerate's linear converter and
// speexdsp at quality 0, fed one second of a tone per iteration in 441-sample buffers
// (10 ms, as a capture delivers them). Prints samples per second of each and the ratios.
#include <benchmark/benchmark.h>
#include <samplerate.h>
#include <speex/speex_resampler.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "audio/Converter.hpp"

namespace {

constexpr int kInRate = 44100;
constexpr int kOutRate = 48000;
// 44100 / 441 gives exactly 100 buffers a pass, so the last span ends where the tone does; a size
// that doesn't divide the rate would read past it.
constexpr std::size_t kBuffer = 441;

// Built on the first call and shared by the three benchmarks, which fetch it before their timed
// loops so that generating it isn't measured.
const std::vector<float>& tone() {
  static const std::vector<float> samples = [] {
    std::vector<float> s(kInRate);
    for (std::size_t i = 0; i < s.size(); ++i) {
      // 1000 Hz fits 1000 whole cycles into the second, so the next iteration continues the wave
      // without a jump.
      s[i] = 0.5f * std::sin(2.0f * 3.14159265f * 1000.0f * static_cast<float>(i) / kInRate);
    }
    return s;
  }();
  return samples;
}

void Converter(benchmark::State& state) {
  tunelark::Converter converter;
  converter.setRate(kInRate);
  // A buffer kept from call to call, as the capture keeps it.
  std::vector<float> out(converter.maxOutput(kBuffer));
  const auto& in = tone();
  for (auto _ : state) {
    for (std::size_t at = 0; at < in.size(); at += kBuffer) {
      // Called again before every buffer, so its cost is part of the converter's figure.
      converter.setRate(kInRate);
      std::size_t written =
          converter.feed(std::span<const float>(in.data() + at, kBuffer), std::span<float>(out));
      benchmark::DoNotOptimize(written);
      benchmark::DoNotOptimize(out.data());
    }
  }
  // Items are input samples, 44100 an iteration, in all three benchmarks; that makes their rates
  // comparable.
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(in.size()));
}
BENCHMARK(Converter);

void LibsamplerateLinear(benchmark::State& state) {
  int error = 0;
  SRC_STATE* src = src_new(SRC_LINEAR, 1, &error);
  // Room for 882 floats, well above the 480 that 441 samples become at 48000 / 44100.
  std::vector<float> out(kBuffer * 2);
  const auto& in = tone();
  for (auto _ : state) {
    for (std::size_t at = 0; at < in.size(); at += kBuffer) {
      // Zeroing leaves end_of_input at 0, so the library treats the buffers as one continuing
      // stream.
      SRC_DATA data{};
      data.data_in = in.data() + at;
      data.input_frames = kBuffer;
      data.data_out = out.data();
      data.output_frames = static_cast<long>(out.size());
      // The cast comes before the division: the ratio is about 1.088, where integer division would
      // give 1.
      data.src_ratio = static_cast<double>(kOutRate) / kInRate;
      src_process(src, &data);
      benchmark::DoNotOptimize(out.data());
    }
  }
  src_delete(src);
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(in.size()));
}
BENCHMARK(LibsamplerateLinear);

void SpeexQuality0(benchmark::State& state) {
  int error = 0;
  SpeexResamplerState* speex = speex_resampler_init(1, kInRate, kOutRate, 0, &error);
  std::vector<float> out(kBuffer * 2);
  const auto& in = tone();
  for (auto _ : state) {
    for (std::size_t at = 0; at < in.size(); at += kBuffer) {
      // The library overwrites both lengths with what it consumed and produced, so they are set
      // afresh for each buffer.
      spx_uint32_t inLength = kBuffer;
      spx_uint32_t outLength = static_cast<spx_uint32_t>(out.size());
      speex_resampler_process_float(speex, 0, in.data() + at, &inLength, out.data(), &outLength);
      benchmark::DoNotOptimize(out.data());
    }
  }
  speex_resampler_destroy(speex);
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(in.size()));
}
BENCHMARK(SpeexQuality0);

// Keeps each benchmark's input samples per second for the summary.
class Summary : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& run : runs) {
      const auto found = run.counters.find("items_per_second");
      // With repetitions, the median stands for the benchmark.
      const bool counts = run.aggregate_name.empty() || run.aggregate_name == "median";
      // A later accepted run replaces an earlier one of the same function. Mean and deviation rows
      // can carry this counter too; without the filter one of them could end up as the rate.
      if (found != run.counters.end() && counts) {
        rates[run.run_name.function_name] = found->second.value;
      }
    }
  }
  std::map<std::string, double> rates;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  Summary summary;
  benchmark::RunSpecifiedBenchmarks(&summary);
  // The keys are the benchmark functions' names. One that a filter left out reads as 0, which the
  // checks below keep out of the divisions.
  const double ours = summary.rates["Converter"];
  const double linear = summary.rates["LibsamplerateLinear"];
  const double speex = summary.rates["SpeexQuality0"];
  std::printf("\ninput samples per second, 44100 -> 48000 Hz mono:\n");
  std::printf("  converter            %12.0f\n", ours);
  std::printf("  libsamplerate linear %12.0f\n", linear);
  std::printf("  speexdsp quality 0   %12.0f\n", speex);
  if (linear > 0) std::printf("converter / libsamplerate linear: %.2f\n", ours / linear);
  if (speex > 0) std::printf("converter / speexdsp quality 0:   %.2f\n", ours / speex);
  benchmark::Shutdown();
}
