#include "output/Values.hpp"

#include <array>
#include <chrono>
#include <cstdio>

#include "base/Whitespace.hpp"

namespace tunelark {

namespace {

// `text` with the line-break-like characters, and the tab when `tab` is set, replaced by
// one space each. Works on the bytes: none of the sequences looked for can stand inside
// another character's sequence, so invalid UTF-8 around them changes nothing.
std::string replaceBreaks(std::string_view text, bool tab) {
  std::string value;
  value.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    std::size_t length = 0;
    if ((byte >= 0x0A && byte <= 0x0D) || (byte >= 0x1C && byte <= 0x1F) || (tab && byte == 0x09)) {
      length = 1;
    } else if (byte == 0xC2 && i + 1 < text.size() &&
               static_cast<unsigned char>(text[i + 1]) == 0x85) {
      length = 2;  // U+0085
    } else if (byte == 0xE2 && i + 2 < text.size() && text[i + 1] == '\x80' &&
               (text[i + 2] == '\xA8' || text[i + 2] == '\xA9')) {
      length = 3;  // U+2028, U+2029
    }
    if (length == 0) {
      value.push_back(text[i]);
    } else {
      value.push_back(' ');
      i += length - 1;
    }
  }
  return value;
}

}  // namespace

std::string oneLine(std::string_view text) {
  return replaceBreaks(text, false);
}

std::string field(std::optional<std::string_view> text) {
  if (!text) return {};
  return std::string(trimmed(replaceBreaks(*text, true), isBlank));
}

std::uint64_t fnv(std::span<const std::byte> bytes) {
  std::uint64_t h = 0x14650FB0739D0383ULL;
  for (const auto b : bytes) {
    h ^= static_cast<std::uint64_t>(b);
    h *= 0x100000001B3ULL;
  }
  return h;
}

std::uint64_t fnv(std::string_view bytes) {
  return fnv(std::as_bytes(std::span(bytes)));
}

std::string hex(std::uint64_t value) {
  static constexpr std::string_view kDigits = "0123456789abcdef";
  std::string text(16, '0');
  for (auto digit = text.rbegin(); digit != text.rend(); ++digit, value >>= 4) {
    *digit = kDigits[value & 0xF];
  }
  return text;
}

double uptime() {
  // libstdc++'s steady clock is CLOCK_MONOTONIC.
  const auto since = std::chrono::steady_clock::now().time_since_epoch();
  return std::chrono::duration<double>(since).count();
}

}  // namespace tunelark
