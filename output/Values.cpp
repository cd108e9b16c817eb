#include "output/Values.hpp"

#include <array>
#include <chrono>
#include <cstdio>

#include "app/Globals.hpp"

namespace tunelark {

namespace {

// Unicode category Zs, plus the tab.
bool isBlank(char32_t c) {
  return c == U'\t' || c == U' ' || c == 0x00A0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
         c == 0x202F || c == 0x205F || c == 0x3000;
}

// Length of the UTF-8 sequence that starts with `lead`, 0 for a byte that cannot lead.
std::size_t sequenceLength(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead & 0xE0) == 0xC0) return 2;
  if ((lead & 0xF0) == 0xE0) return 3;
  if ((lead & 0xF8) == 0xF0) return 4;
  return 0;
}

// Decodes the sequence of `length` bytes at `text`; invalid sequences give U+FFFF, which
// is never blank.
char32_t decode(const char* text, std::size_t length) {
  static constexpr std::array<unsigned char, 5> kLeadMask{0, 0x7F, 0x1F, 0x0F, 0x07};
  char32_t c = static_cast<unsigned char>(text[0]) & kLeadMask[length];
  for (std::size_t i = 1; i < length; ++i) {
    const auto next = static_cast<unsigned char>(text[i]);
    if ((next & 0xC0) != 0x80) return 0xFFFF;
    c = (c << 6) | (next & 0x3F);
  }
  return c;
}

}  // namespace

std::string field(std::optional<std::string_view> text) {
  if (!text) return {};
  std::string value(*text);
  for (char& c : value) {
    if (c == SEP[0] || c == '\n' || c == '\r' || c == '\t') c = ' ';
  }
  std::size_t begin = 0;
  while (begin < value.size()) {
    const auto length = sequenceLength(static_cast<unsigned char>(value[begin]));
    if (length == 0 || begin + length > value.size()) break;
    if (!isBlank(decode(value.data() + begin, length))) break;
    begin += length;
  }
  std::size_t end = value.size();
  while (end > begin) {
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(value[start]) & 0xC0) == 0x80) --start;
    const auto length = sequenceLength(static_cast<unsigned char>(value[start]));
    if (length != end - start || !isBlank(decode(value.data() + start, length))) break;
    end = start;
  }
  return value.substr(begin, end - begin);
}

std::uint64_t fnv(std::span<const std::byte> bytes) {
  std::uint64_t h = 0x14650FB0739D0383ULL;
  for (const auto b : bytes) {
    h ^= static_cast<std::uint64_t>(b);
    h *= 0x100000001B3ULL;
  }
  return h;
}

std::uint64_t fnv(std::string_view bytes) { return fnv(std::as_bytes(std::span(bytes))); }

std::string hex(std::uint64_t value) {
  std::array<char, 17> text{};
  std::snprintf(text.data(), text.size(), "%016llx", static_cast<unsigned long long>(value));
  return {text.data(), 16};
}

double uptime() {
  // libstdc++'s steady clock is CLOCK_MONOTONIC.
  const auto since = std::chrono::steady_clock::now().time_since_epoch();
  return std::chrono::duration<double>(since).count();
}

}  // namespace tunelark
