// Number conversions of the now-playing record and position.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

namespace tunelark {

// `value` with its fraction dropped toward zero, held to the signed 64-bit range (values
// beyond it give the nearest end); NaN gives 0.
inline std::int64_t truncateToInt64(double value) {
  if (std::isnan(value)) return 0;
  // 2^63 is exact as a double; every double below it converts without overflow.
  constexpr double kLimit = 9223372036854775808.0;
  if (value >= kLimit) return std::numeric_limits<std::int64_t>::max();
  if (value < -kLimit) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(value);
}

}  // namespace tunelark
