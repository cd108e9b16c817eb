/*
 * Converts between bytes and Base64 text, 6 bits per character. decodeBase64 works on groups of
 * four through a table computed at compile time and treats the last group apart, since only that
 * one may hold padding; encodeBase64 indexes the same alphabet directly. decodeBase64Lenient uses
 * neither table nor groups: it collects bits one character at a time, so white space and missing
 * padding do not matter.
 */
#include "base/Base64.hpp"

#include <array>
#include <cctype>
#include <cstdint>

namespace tunelark {

namespace {

// Valid entries are 0 to 63, so bit 7 is set in this value alone; the group loop in decodeBase64
// tests just that bit.
constexpr std::uint8_t kBad = 0xFF;
constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<std::uint8_t, 256> makeTable() {
  std::array<std::uint8_t, 256> table{};
  for (auto& entry : table) entry = kBad;
  for (std::size_t i = 0; i < kAlphabet.size(); ++i) {
    table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::uint8_t>(i);
  }
  return table;
}

constexpr auto kTable = makeTable();

}  // namespace

std::optional<std::string> decodeBase64(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::size_t padding = 0;
  // The length is a multiple of 4 here, so text that is not empty has at least 4 characters and
  // size() - 2 is in range.
  if (!text.empty() && text.back() == '=') padding = text[text.size() - 2] == '=' ? 2 : 1;
  const std::size_t full = text.empty() ? 0 : text.size() / 4 - 1;
  std::string bytes;
  bytes.resize(text.size() / 4 * 3);
  const auto* in = reinterpret_cast<const unsigned char*>(text.data());
  auto* out = reinterpret_cast<unsigned char*>(bytes.data());
  std::uint8_t bad = 0;
  // Whole groups: the table's 0xFF marks any character outside the alphabet; one check
  // after the loop keeps the loop free of branches.
  for (std::size_t group = 0; group < full; ++group, in += 4, out += 3) {
    const std::uint8_t a = kTable[in[0]], b = kTable[in[1]], c = kTable[in[2]], d = kTable[in[3]];
    bad |= (a | b | c | d) & 0x80;
    const std::uint32_t v =
        (std::uint32_t{a} << 18) | (std::uint32_t{b} << 12) | (std::uint32_t{c} << 6) | d;
    out[0] = static_cast<unsigned char>(v >> 16);
    out[1] = static_cast<unsigned char>(v >> 8);
    out[2] = static_cast<unsigned char>(v);
  }
  if (bad != 0) return std::nullopt;
  if (text.empty()) return bytes;
  // The last group, which may carry the padding.
  std::array<std::uint8_t, 4> last{};
  // "=" has no entry in the alphabet, so one in an earlier place fails here: "A===" counts as
  // padding 2 and stops at its second character.
  for (std::size_t i = 0; i < 4 - padding; ++i) {
    last[i] = kTable[in[i]];
    if (last[i] == kBad) return std::nullopt;
  }
  const std::uint32_t v = (std::uint32_t{last[0]} << 18) | (std::uint32_t{last[1]} << 12) |
                          (std::uint32_t{last[2]} << 6) | last[3];
  out[0] = static_cast<unsigned char>(v >> 16);
  out[1] = static_cast<unsigned char>(v >> 8);
  out[2] = static_cast<unsigned char>(v);
  // Padding places count as zeros and their bytes are cut off: "TWE=" has the values 19, 22, 4 and
  // 0, giving 'M', 'a' and a zero byte that is dropped here.
  bytes.resize(bytes.size() - padding);
  return bytes;
}

std::string encodeBase64(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t at = 0;
  for (; at + 3 <= bytes.size(); at += 3) {
    const unsigned n = static_cast<unsigned char>(bytes[at]) << 16 |
                       static_cast<unsigned char>(bytes[at + 1]) << 8 |
                       static_cast<unsigned char>(bytes[at + 2]);
    for (int shift : {18, 12, 6, 0}) out += kAlphabet[(n >> shift) & 63];
  }
  const std::size_t left = bytes.size() - at;
  // One byte left over gives two characters and "=="; two bytes give three characters and "=".
  if (left > 0) {
    unsigned n = static_cast<unsigned char>(bytes[at]) << 16;
    if (left == 2) n |= static_cast<unsigned char>(bytes[at + 1]) << 8;
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += left == 2 ? kAlphabet[(n >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::optional<std::string> decodeBase64Lenient(std::string_view text) {
  std::string out;
  out.reserve(text.size() / 4 * 3);
  unsigned buffer = 0;
  int bits = 0;
  bool padding = false;
  for (char c : text) {
    int value;
    if (c >= 'A' && c <= 'Z') {
      value = c - 'A';
    } else if (c >= 'a' && c <= 'z') {
      value = c - 'a' + 26;
    } else if (c >= '0' && c <= '9') {
      value = c - '0' + 52;
    } else if (c == '+' || c == '-') {
      value = 62;
    } else if (c == '/' || c == '_') {
      value = 63;
    } else if (c == '=') {
      // From here on only more "=" and white space are accepted.
      padding = true;
      continue;
    } else if (std::isspace(static_cast<unsigned char>(c))) {
      continue;
    } else {
      return std::nullopt;
    }
    if (padding) return std::nullopt;  // data after the padding
    // Old bits may run off the top of the buffer: no more than 12 are pending at once, and an
    // unsigned shift simply drops the rest.
    buffer = (buffer << 6) | static_cast<unsigned>(value);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((buffer >> bits) & 0xFF);
    }
  }
  // A single leftover character carries fewer than 8 bits: not Base64.
  if (bits >= 6) return std::nullopt;
  return out;
}

}  // namespace tunelark
