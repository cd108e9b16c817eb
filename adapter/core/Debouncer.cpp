/*
 * Keeps the times of the first and the last unreported change and derives one deadline from them;
 * an empty first_ is what marks that nothing is pending.
 */
#include "adapter/core/Debouncer.hpp"

#include <algorithm>

namespace tunelark::adapter {

Debouncer::Debouncer(Clock::duration quiet, Clock::duration longest)
    : quiet_(quiet), longest_(std::max(quiet, longest)) {}

void Debouncer::changed(Clock::time_point now) {
  if (!first_) first_ = now;
  last_ = now;
}

std::optional<Debouncer::Clock::time_point> Debouncer::deadline() const {
  if (!first_) return std::nullopt;
  // With quiet 100 ms and longest 500 ms, changes at 0 and 450 ms are due at 500, not 550.
  return std::min(last_ + quiet_, *first_ + longest_);
}

bool Debouncer::due(Clock::time_point now) const {
  const auto at = deadline();
  return at && now >= *at;
}

void Debouncer::reported() {
  first_.reset();
}

}  // namespace tunelark::adapter
