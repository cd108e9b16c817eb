/*
 * Prints a double as a 64-bit integer, handling NaN and out-of-range values first because casting
 * them is undefined.
 */
#include "base/Decimal.hpp"

#include <cmath>
#include <cstdint>
#include <limits>

namespace tunelark {

std::string decimal(double value) {
  if (std::isnan(value)) return "0";
  constexpr double kLow = double(std::numeric_limits<std::int64_t>::min());
  constexpr double kHigh = double(std::numeric_limits<std::int64_t>::max());
  if (value <= kLow) return std::to_string(std::numeric_limits<std::int64_t>::min());
  // kHigh rounds up to 2^63, which itself does not fit, hence >= and not >.
  if (value >= kHigh) return std::to_string(std::numeric_limits<std::int64_t>::max());
  return std::to_string(static_cast<std::int64_t>(value));
}

}  // namespace tunelark
