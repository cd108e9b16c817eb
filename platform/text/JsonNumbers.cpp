/*
 * Finds the numbers in a JSON text that neither a 64-bit integer nor a finite double can hold, and
 * rewrites those alone. clampJsonNumbers steps over strings and cuts out candidate tokens,
 * isJsonNumber checks their form, and clamped decides whether one needs a replacement.
 */
#include "platform/text/JsonNumbers.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace tunelark::platform {

namespace {

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

bool isNumberByte(char c) {
  return isDigit(c) || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}

// The replacement of a well-formed number the parser cannot hold, or nothing when it can.
std::optional<std::string> clamped(std::string_view token) {
  const bool integer = token.find_first_of(".eE") == std::string_view::npos;
  if (integer) {
    std::int64_t signedValue = 0;
    std::uint64_t unsignedValue = 0;
    const char* end = token.data() + token.size();
    if (std::from_chars(token.data(), end, signedValue).ec == std::errc()) return std::nullopt;
    // The unsigned reading covers the upper half: 18446744073709551615 still fits, while
    // 18446744073709551616 goes on and becomes 1.8446744073709552e+19.
    if (std::from_chars(token.data(), end, unsignedValue).ec == std::errc()) return std::nullopt;
  }
  // strtod needs a terminated text; it reads the JSON number form exactly, rounding to
  // nearest, and gives an infinity for a magnitude beyond the largest double.
  const std::string copy(token);
  double value = std::strtod(copy.c_str(), nullptr);
  // An integer that gets here is rewritten even when finite. At this size "%.17g" gives it an
  // exponent, so the parser reads it as a double.
  if (!integer && std::isfinite(value)) return std::nullopt;
  if (std::isinf(value)) {
    // The sign survives: -1e999 becomes -1.7976931348623157e+308.
    value = std::copysign(std::numeric_limits<double>::max(), value);
  }
  std::array<char, 32> text{};
  const int length = std::snprintf(text.data(), text.size(), "%.17g", value);
  // Seventeen significant digits read back as the same double; the form is valid JSON.
  return std::string(text.data(), static_cast<std::size_t>(length));
}

}  // namespace

bool isJsonNumber(std::string_view token) {
  std::size_t i = 0;
  const auto digits = [&] {
    const std::size_t from = i;
    while (i < token.size() && isDigit(token[i])) ++i;
    return i > from;
  };
  if (i < token.size() && token[i] == '-') ++i;
  if (i < token.size() && token[i] == '0') {
    // No digit may follow a leading zero, so 01 stops at index 1 and fails the length test at the
    // end.
    ++i;
  } else if (!digits()) {
    return false;
  }
  if (i < token.size() && token[i] == '.') {
    ++i;
    if (!digits()) return false;
  }
  if (i < token.size() && (token[i] == 'e' || token[i] == 'E')) {
    ++i;
    if (i < token.size() && (token[i] == '+' || token[i] == '-')) ++i;
    if (!digits()) return false;
  }
  return i == token.size();
}

std::optional<std::string> clampJsonNumbers(std::string_view json) {
  std::string out;
  bool changed = false;
  std::size_t copied = 0;
  bool inString = false;
  for (std::size_t i = 0; i < json.size();) {
    const char c = json[i];
    if (inString) {
      if (c == '\\') {
        // Skips the escaped character too, so \" does not end the string. This may step past the
        // end, which the loop condition allows for.
        i += 2;
        continue;
      }
      if (c == '"') inString = false;
      ++i;
      continue;
    }
    if (c == '"') {
      inString = true;
      ++i;
      continue;
    }
    if (c != '-' && !isDigit(c)) {
      ++i;
      continue;
    }
    // Takes the longest run of number bytes, so 1-2 is one malformed token and stays as it is.
    std::size_t end = i;
    while (end < json.size() && isNumberByte(json[end])) ++end;
    const std::string_view token = json.substr(i, end - i);
    if (isJsonNumber(token)) {
      if (auto replacement = clamped(token)) {
        // Adds the untouched text since the last replacement first: for [1,1e999] that is "[1,",
        // and the closing bracket follows after the loop.
        out.append(json.substr(copied, i - copied)).append(*replacement);
        copied = end;
        changed = true;
      }
    }
    i = end;
  }
  if (!changed) return std::nullopt;
  out.append(json.substr(copied));
  return out;
}

}  // namespace tunelark::platform
