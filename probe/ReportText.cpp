#include "probe/ReportText.hpp"

#include "output/Utf8.hpp"

namespace tunelark {

namespace {

constexpr std::size_t kAdapterTextLimit = 300;

bool isWhiteOrBreak(char32_t c) {
  return c == U' ' || (c >= 0x09 && c <= 0x0D) || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Code points that attach to the character before them.
bool extends(char32_t c) {
  return (c >= 0x0300 && c <= 0x036F) || (c >= 0x0483 && c <= 0x0489) ||
         (c >= 0x0591 && c <= 0x05BD) || (c >= 0x0610 && c <= 0x061A) ||
         (c >= 0x064B && c <= 0x065F) || (c >= 0x0900 && c <= 0x0903) ||
         (c >= 0x093A && c <= 0x094F) || (c >= 0x0E31 && c <= 0x0E3A && c != 0x0E32) ||
         (c >= 0x0E47 && c <= 0x0E4E) || (c >= 0x1AB0 && c <= 0x1AFF) ||
         (c >= 0x1DC0 && c <= 0x1DFF) || c == 0x200C || c == 0x200D ||
         (c >= 0x20D0 && c <= 0x20FF) || (c >= 0x302A && c <= 0x302F) ||
         (c >= 0x3099 && c <= 0x309A) || (c >= 0xFE00 && c <= 0xFE0F) ||
         (c >= 0xFE20 && c <= 0xFE2F) || (c >= 0x1F3FB && c <= 0x1F3FF) ||
         (c >= 0xE0020 && c <= 0xE007F) || (c >= 0xE0100 && c <= 0xE01EF);
}

bool isRegionalIndicator(char32_t c) {
  return c >= 0x1F1E6 && c <= 0x1F1FF;
}

}  // namespace

std::string_view trimWhiteAndBreaks(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    const auto decoded = decodeAt(text, begin);
    if (decoded.length == 0 || !isWhiteOrBreak(decoded.code)) break;
    begin += decoded.length;
  }
  std::size_t end = text.size();
  while (end > begin) {
    const auto decoded = decodeBefore(text, end);
    if (decoded.length == 0 || !isWhiteOrBreak(decoded.code)) break;
    end -= decoded.length;
  }
  return text.substr(begin, end - begin);
}

std::string_view firstCharacters(std::string_view text, std::size_t count) {
  std::size_t at = 0;
  for (std::size_t characters = 0; characters < count && at < text.size(); ++characters) {
    auto decoded = decodeAt(text, at);
    if (decoded.length == 0) return text.substr(0, at);
    const char32_t base = decoded.code;
    at += decoded.length;
    if (base == U'\r' && at < text.size() && text[at] == '\n') {
      ++at;
      continue;
    }
    bool pairedIndicator = false;
    while (at < text.size()) {
      decoded = decodeAt(text, at);
      if (decoded.length == 0) break;
      if (extends(decoded.code)) {
        at += decoded.length;
        // A joiner glues the next code point, whatever it is, to this character.
        if (decoded.code == 0x200D && at < text.size()) {
          const auto joined = decodeAt(text, at);
          if (joined.length == 0) break;
          at += joined.length;
        }
      } else if (isRegionalIndicator(base) && isRegionalIndicator(decoded.code) &&
                 !pairedIndicator) {
        pairedIndicator = true;
        at += decoded.length;
      } else {
        break;
      }
    }
  }
  return text.substr(0, at);
}

std::string adapterOutputText(std::string_view bytes) {
  if (!isValidUtf8(bytes)) return "nothing";
  const auto text = firstCharacters(trimWhiteAndBreaks(bytes), kAdapterTextLimit);
  return text.empty() ? std::string("nothing") : std::string(text);
}

}  // namespace tunelark
