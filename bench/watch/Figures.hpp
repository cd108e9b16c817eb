// Collected delays of a benchmark run, printed as median, minimum and maximum.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

namespace tunelark::bench {

inline double ms(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

struct Figures {
  std::vector<double> values;
  void add(double v) { values.push_back(v); }
  // The value at quantile `q` (0 to 1) of what was added.
  double at(double q) {
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, std::size_t(q * double(values.size())))];
  }
  // `unit` follows the median: "ms" unless told.
  void print(const char* what, const char* unit = "ms") {
    std::printf("%-52s median %7.2f %-2s  min %7.2f  max %7.2f  (n=%zu)\n", what, at(0.5), unit,
                at(0), at(1), values.size());
  }
};

}  // namespace tunelark::bench
