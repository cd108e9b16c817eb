/*
 * Cuts a chunk of error output into trimmed, non-blank lines, decoding one character at a time
 * because some line ends take several bytes.
 */
#include "nowplaying/ErrorNote.hpp"

#include "base/Utf8.hpp"
#include "base/Whitespace.hpp"

namespace tunelark {

namespace {

bool isLineEnd(char32_t c) {
  return (c >= 0x0A && c <= 0x0D) || (c >= 0x1C && c <= 0x1E) || c == 0x85 || c == 0x2028 ||
         c == 0x2029;
}

}  // namespace

std::vector<std::string> errorNoteLines(std::string_view chunk) {
  std::vector<std::string> lines;
  // Valid text also means decodeAt() finds a character at each step, so the loop advances.
  if (!isValidUtf8(chunk)) return lines;
  std::size_t begin = 0;
  for (std::size_t at = 0; at <= chunk.size();) {
    // One extra round past the end supplies a line feed that closes the last line: "a\nb" gives
    // "b" at offset 3.
    const auto character = at < chunk.size() ? decodeAt(chunk, at) : CodePoint{0x0A, 1};
    if (isLineEnd(character.code)) {
      const auto line = trimmed(chunk.substr(begin, at - begin), isBlank);
      if (!line.empty()) lines.emplace_back(line);
      begin = at + character.length;
    }
    at += character.length;
  }
  return lines;
}

}  // namespace tunelark
