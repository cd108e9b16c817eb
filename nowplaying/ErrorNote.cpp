#include "nowplaying/ErrorNote.hpp"

#include <vector>

namespace tunelark {

namespace {

struct Character {
  std::size_t begin;
  std::size_t end;
  char32_t code;
};

// The characters of `text`, or nothing when it is not valid UTF-8 (overlong forms,
// surrogates and values above U+10FFFF included).
std::optional<std::vector<Character>> decodeUtf8(std::string_view text) {
  std::vector<Character> characters;
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length = 0;
    char32_t code = 0;
    char32_t least = 0;
    if (lead < 0x80) {
      length = 1, code = lead;
    } else if ((lead & 0xE0) == 0xC0) {
      length = 2, code = lead & 0x1F, least = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
      length = 3, code = lead & 0x0F, least = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
      length = 4, code = lead & 0x07, least = 0x10000;
    } else {
      return std::nullopt;
    }
    if (i + length > text.size()) return std::nullopt;
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return std::nullopt;
      code = (code << 6) | (next & 0x3F);
    }
    if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
      return std::nullopt;
    }
    characters.push_back({i, i + length, code});
    i += length;
  }
  return characters;
}

bool isSpaceOrBreak(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

}  // namespace

std::optional<std::string> errorNoteText(std::string_view chunk) {
  const auto characters = decodeUtf8(chunk);
  if (!characters) return std::nullopt;
  std::size_t first = 0;
  std::size_t last = characters->size();
  while (first < last && isSpaceOrBreak((*characters)[first].code)) ++first;
  while (last > first && isSpaceOrBreak((*characters)[last - 1].code)) --last;
  if (first == last) return std::nullopt;
  const std::size_t begin = (*characters)[first].begin;
  return std::string(chunk.substr(begin, (*characters)[last - 1].end - begin));
}

}  // namespace tunelark
