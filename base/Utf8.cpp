/*
 * Decodes UTF-8 one code point at a time, forwards or backwards, and checks or repairs whole
 * texts. The other functions rest on decodeAt, whose length of 0 means an invalid sequence.
 */
#include "base/Utf8.hpp"

namespace tunelark {

// The position must be below text.size(), as the first byte is read unchecked. For E2 82 AC, code
// goes from 2 to 0x82 to 0x20AC.
CodePoint decodeAt(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return {lead, 1};
  std::size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;  // the allowed range of the second byte
  char32_t code = 0;
  // 0xC0 and 0xC1 could only start overlong forms, so they are refused as lead bytes.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    code = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    code = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;   // no overlong forms
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    code = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
  } else {
    return {};
  }
  if (text.size() - at < length || byte(1) < low || byte(1) > high) return {};
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return {};
    code = (code << 6) | (byte(i) & 0x3F);
  }
  return {code, length};
}

CodePoint decodeBefore(std::string_view text, std::size_t end) {
  std::size_t start = end - 1;
  while (start > 0 && end - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) {
    --start;
  }
  const auto decoded = decodeAt(text, start);
  // The lengths must agree: from a stray continuation byte after "a" the walk ends at "a", which
  // decodes to 1 byte, not 2, so the result is invalid.
  return decoded.length == end - start ? decoded : CodePoint{};
}

bool isValidUtf8(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    const auto decoded = decodeAt(text, at);
    if (decoded.length == 0) return false;
    at += decoded.length;
  }
  return true;
}

std::string repairUtf8(std::string_view text) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string result;
  result.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const auto decoded = decodeAt(text, at);
    if (decoded.length == 0) {
      result.append(kReplacement);
      // Moving on by a single byte means that a cut-off E2 82 gives two replacement characters.
      ++at;
    } else {
      result.append(text.substr(at, decoded.length));
      at += decoded.length;
    }
  }
  return result;
}

}  // namespace tunelark
