// The text of a note for one chunk of the adapter's standard error.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tunelark {

// The chunk trimmed of white space and line breaks at both ends (Unicode space
// separators, tab to carriage return, U+0085, U+2028, U+2029); line breaks inside stay.
// Nothing when the chunk is not valid UTF-8 or nothing is left. Pure.
std::optional<std::string> errorNoteText(std::string_view chunk);

}  // namespace tunelark
