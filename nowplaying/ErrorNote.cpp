#include "nowplaying/ErrorNote.hpp"

#include "output/Utf8.hpp"

namespace tunelark {

namespace {

bool isLineEnd(char32_t c) {
  return (c >= 0x0A && c <= 0x0D) || (c >= 0x1C && c <= 0x1E) || c == 0x85 || c == 0x2028 ||
         c == 0x2029;
}

bool isSpace(char32_t c) {
  return c == 0x09 || c == 0x20 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
         c == 0x202F || c == 0x205F || c == 0x3000;
}

// `line` without the spaces at both ends; `line` is valid UTF-8.
std::string_view trimmed(std::string_view line) {
  while (!line.empty()) {
    const auto first = decodeAt(line, 0);
    if (!isSpace(first.code)) break;
    line.remove_prefix(first.length);
  }
  while (!line.empty()) {
    const auto last = decodeBefore(line, line.size());
    if (!isSpace(last.code)) break;
    line.remove_suffix(last.length);
  }
  return line;
}

}  // namespace

std::vector<std::string> errorNoteLines(std::string_view chunk) {
  std::vector<std::string> lines;
  if (!isValidUtf8(chunk)) return lines;
  std::size_t begin = 0;
  for (std::size_t at = 0; at <= chunk.size();) {
    const auto character = at < chunk.size() ? decodeAt(chunk, at) : CodePoint{0x0A, 1};
    if (isLineEnd(character.code)) {
      const auto line = trimmed(chunk.substr(begin, at - begin));
      if (!line.empty()) lines.emplace_back(line);
      begin = at + character.length;
    }
    at += character.length;
  }
  return lines;
}

}  // namespace tunelark
