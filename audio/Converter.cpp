// Built with -ffp-contract=off: every step below is rounded on its own, never fused.
#include "audio/Converter.hpp"

#include <algorithm>

namespace tunelark {

void Converter::setRate(double rate) {
  // Input samples per output sample: 24000 Hz gives 0.5, 96000 Hz gives 2.
  const double next = rate > 0 ? rate / kRate : 1.0;
  if (next == step_) return;
  step_ = next;
  // The position was counted in the old step, so interpolation starts afresh and the next sample
  // only primes.
  pos_ = 0;
  primed_ = false;
}

void Converter::feed(float x, std::vector<float>& out) {
  if (step_ == 1.0) {
    out.push_back(x);
    return;
  }
  if (!primed_) {
    prev_ = x;
    primed_ = true;
    return;
  }
  const float difference = x - prev_;
  // At step 0.5 the positions 0 and 0.5 give two samples per input. At step 2 position 0 gives one
  // and leaves 2, which becomes 1 below, so the next input gives none.
  while (pos_ < 1.0) {
    const auto t = static_cast<float>(pos_);
    const float product = t * difference;
    out.push_back(product + prev_);
    pos_ = step_ + pos_;
  }
  pos_ = pos_ - 1.0;
  prev_ = x;
}

void Converter::feed(std::span<const float> samples, std::vector<float>& out) {
  const std::size_t start = out.size();
  // Grown to the upper bound for the span version to write into, then cut back to what it wrote;
  // samples already in `out` stay.
  out.resize(start + maxOutput(samples.size()));
  const std::size_t written = feed(samples, std::span<float>(out).subspan(start));
  out.resize(start + written);
}

std::size_t Converter::maxOutput(std::size_t inputs) const {
  if (step_ == 1.0) return inputs;
  // Each input gives at most 1 / step + 1 samples.
  return static_cast<std::size_t>(static_cast<double>(inputs) * (1.0 / step_ + 1.0)) + 1;
}

std::size_t Converter::feed(std::span<const float> samples, std::span<float> out) {
  if (samples.empty()) return 0;
  if (step_ == 1.0) {
    std::copy(samples.begin(), samples.end(), out.begin());
    return samples.size();
  }
  std::size_t at = 0;
  // The first sample is only the left end of the first interval, so it gives no output.
  if (!primed_) {
    prev_ = samples[0];
    primed_ = true;
    at = 1;
  }
  float* write = out.data();
  double pos = pos_;
  float prev = prev_;
  const double step = step_;
  for (; at < samples.size(); ++at) {
    const float x = samples[at];
    const float difference = x - prev;
    while (pos < 1.0) {
      const auto t = static_cast<float>(pos);
      const float product = t * difference;
      *write++ = product + prev;
      pos = step + pos;
    }
    pos = pos - 1.0;
    prev = x;
  }
  // Carried over so that the next buffer continues in mid-interval without a seam.
  pos_ = pos;
  prev_ = prev;
  return static_cast<std::size_t>(write - out.data());
}

}  // namespace tunelark
