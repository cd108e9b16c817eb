// Standard Base64 with padding, for building adapter lines in tests and benchmarks.
#pragma once

#include <string>
#include <string_view>

namespace tunelark::test {

// Packs each three bytes into a 24-bit number and writes it as four 6-bit letters, with '=' for
// the places a short last group leaves unfilled.
inline std::string encodeBase64(std::string_view bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text;
  text.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    // The cast keeps bytes of 0x80 and up from sign-extending.
    unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 2]);
    text += kAlphabet[(v >> 18) & 63];
    text += kAlphabet[(v >> 12) & 63];
    // "M" alone gives 0x4D0000, so indexes 19 and 16, then padding: "TQ==".
    text += i + 1 < bytes.size() ? kAlphabet[(v >> 6) & 63] : '=';
    text += i + 2 < bytes.size() ? kAlphabet[v & 63] : '=';
  }
  return text;
}

}  // namespace tunelark::test
