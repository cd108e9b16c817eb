// Extended grapheme clusters: what a reader sees as one character (utf8proc behind it).
#pragma once

#include <cstddef>
#include <string_view>

namespace tunelark::platform {

// The number of bytes the first `count` extended grapheme clusters of UTF-8 `text` take:
// all of `text` when it holds no more than that. Clusters follow the Unicode rules in
// full, as the library's Unicode version gives them (CR LF, Hangul syllables, marks and
// spacing marks, prepended characters, emoji modifier and joiner sequences, regional
// indicator pairs). Text is cut before the first byte that is not UTF-8. Pure; any thread.
std::size_t graphemePrefix(std::string_view text, std::size_t count);

}  // namespace tunelark::platform
