// The numbers of a JSON text that the parser cannot hold, brought into its range.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tunelark::platform {

// `json` with every well-formed number outside the parser's range written as the nearest
// double in range: an integer beyond the 64-bit ranges as its double value, a number whose
// magnitude exceeds the largest double as that largest double with its sign. Text inside
// strings and malformed numbers stay as they are. Nothing when no number needed it. Pure.
std::optional<std::string> clampJsonNumbers(std::string_view json);

// True when `token` is one number as JSON writes it: an optional minus, an integer part
// without leading zeros, then an optional fraction and an optional exponent. Pure.
bool isJsonNumber(std::string_view token);

}  // namespace tunelark::platform
