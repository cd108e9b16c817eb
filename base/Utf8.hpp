// UTF-8 decoding shared by everything that reads outside text. Pure; any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tunelark {

struct CodePoint {
  char32_t code = 0;
  std::size_t length = 0;  // bytes taken; 0 when no well-formed sequence starts there
};

// The code point whose sequence starts at byte `at` of `text` (at < text.size()). Overlong
// forms, surrogates and values above U+10FFFF are not well-formed.
CodePoint decodeAt(std::string_view text, std::size_t at);

// The code point that ends right before byte `end` (end > 0); length 0 when the bytes
// before `end` are not one well-formed sequence.
CodePoint decodeBefore(std::string_view text, std::size_t end);

bool isValidUtf8(std::string_view text);

// `text` with every byte that is not part of a well-formed sequence replaced by U+FFFD.
std::string repairUtf8(std::string_view text);

}  // namespace tunelark
