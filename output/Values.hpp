// Small pure functions that build field values of record lines.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tunelark {

// `text` with every line-break-like character replaced by one space: line feed, vertical
// tab, form feed, carriage return, U+001C to U+001F (SEP among them), U+0085, U+2028 and
// U+2029. Nothing else changes, invalid UTF-8 included, so the text fits on one record line
// and no reader splits it there. Pure.
std::string oneLine(std::string_view text);

// A text safe to be one field: every line-break-like character (as oneLine) and the tab
// become one space each, then spaces, tabs and every other Unicode space separator are
// trimmed at both ends. An absent value gives the empty text.
std::string field(std::optional<std::string_view> text);

// 64-bit FNV-1a with the starting value 0x14650FB0739D0383.
std::uint64_t fnv(std::span<const std::byte> bytes);
std::uint64_t fnv(std::string_view bytes);

// Exactly 16 lowercase hexadecimal digits.
std::string hex(std::uint64_t value);

// Seconds since the system started, from the monotonic clock.
double uptime();

}  // namespace tunelark
