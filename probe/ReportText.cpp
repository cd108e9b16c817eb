#include "probe/ReportText.hpp"

#include "output/Utf8.hpp"
#include "platform/Graphemes.hpp"

namespace tunelark {

namespace {

constexpr std::size_t kAdapterTextLimit = 300;

bool isWhiteOrBreak(char32_t c) {
  return c == U' ' || (c >= 0x09 && c <= 0x0D) || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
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
  return text.substr(0, platform::graphemePrefix(text, count));
}

std::string adapterOutputText(std::string_view bytes) {
  if (!isValidUtf8(bytes)) return "nothing";
  const auto text = firstCharacters(trimWhiteAndBreaks(bytes), kAdapterTextLimit);
  return text.empty() ? std::string("nothing") : std::string(text);
}

}  // namespace tunelark
