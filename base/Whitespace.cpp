/*
 * Trims by walking whole code points inward from both ends and asking the caller's predicate about
 * each; the wider predicate builds on the narrower one, and nothing here keeps state.
 */
#include "base/Whitespace.hpp"

#include "base/Utf8.hpp"

namespace tunelark {

bool isBlank(char32_t c) {
  return c == U'\t' || c == U' ' || c == 0x00A0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
         c == 0x202F || c == 0x205F || c == 0x3000;
}

bool isBlankOrBreak(char32_t c) {
  return isBlank(c) || (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

std::string_view trimmed(std::string_view text, WhiteSet white) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    const auto decoded = decodeAt(text, begin);
    if (decoded.length == 0 || !white(decoded.code)) break;
    begin += decoded.length;
  }
  std::size_t end = text.size();
  // For all-white text begin is already text.size(), so this loop doesn't run and the view is
  // empty.
  while (end > begin) {
    const auto decoded = decodeBefore(text, end);
    if (decoded.length == 0 || !white(decoded.code)) break;
    end -= decoded.length;
  }
  return text.substr(begin, end - begin);
}

}  // namespace tunelark
