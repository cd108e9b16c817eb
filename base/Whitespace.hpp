// The white-space sets that text is trimmed by, and trimming. Pure; any thread.
#pragma once

#include <string_view>

namespace tunelark {

// Whether a code point counts as white space for trimming.
using WhiteSet = bool (*)(char32_t c);

// The Unicode space separators (category Zs) and the tab.
bool isBlank(char32_t c);

// isBlank, plus the line breaks LF, VT, FF, CR, U+0085, U+2028 and U+2029.
bool isBlankOrBreak(char32_t c);

// `text` without the characters of `white` at both ends. Trimming from either end stops at
// the first character not in the set and at the first bytes that are not a well-formed
// UTF-8 sequence, so invalid bytes and everything beyond them stay. A view into `text`.
std::string_view trimmed(std::string_view text, WhiteSet white);

}  // namespace tunelark
