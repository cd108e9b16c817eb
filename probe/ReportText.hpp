// Pure text work of the diagnostics report.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tunelark {

// The first `count` characters of valid UTF-8 `text`, a character being what a reader sees
// as one: an extended grapheme cluster by the Unicode rules.
std::string_view firstCharacters(std::string_view text, std::size_t count);

// The adapter's output as the report shows it: trimmed, cut to 300 characters, "nothing"
// when that leaves nothing or the bytes are not UTF-8.
std::string adapterOutputText(std::string_view bytes);

}  // namespace tunelark
