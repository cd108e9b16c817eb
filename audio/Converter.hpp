// Linear-interpolation rate converter from any source rate to kRate, fed one sample at a
// time, keeping its position between buffers. Not thread-safe: the runner uses it with
// its stream lock held.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

namespace tunelark {

// The output sample rate of audio mode, in Hz.
inline constexpr double kRate = 48000.0;

class Converter {
 public:
  // The source rate in Hz; a rate that is not positive means pass-through. A rate whose
  // step equals the current one changes nothing.
  void setRate(double rate);
  // Appends zero or more output samples to `out`; allocates only when `out` grows.
  void feed(float x, std::vector<float>& out);
  // feed() of every sample in order, with the same arithmetic, in one call.
  void feed(std::span<const float> samples, std::vector<float>& out);
  // The same into `out`, which must hold at least maxOutput(samples.size()) samples (a
  // buffer kept from call to call is never cleared or grown here); gives how many it wrote.
  std::size_t feed(std::span<const float> samples, std::span<float> out);
  // The most samples one call can give for `inputs` samples at the current rate.
  std::size_t maxOutput(std::size_t inputs) const;

  double step() const { return step_; }

 private:
  double step_ = 1.0;  // input samples per output sample
  double pos_ = 0;     // position of the next output sample between prev_ and the input
  float prev_ = 0;
  bool primed_ = false;
};

}  // namespace tunelark
