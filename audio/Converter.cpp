// Built with -ffp-contract=off: every step below is rounded on its own, never fused.
#include "audio/Converter.hpp"

#include "app/Globals.hpp"

namespace tunelark {

void Converter::setRate(double rate) {
  const double next = rate > 0 ? rate / kRate : 1.0;
  if (next == step_) return;
  step_ = next;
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
  while (pos_ < 1.0) {
    const auto t = static_cast<float>(pos_);
    const float product = t * difference;
    out.push_back(product + prev_);
    pos_ = step_ + pos_;
  }
  pos_ = pos_ - 1.0;
  prev_ = x;
}

}  // namespace tunelark
