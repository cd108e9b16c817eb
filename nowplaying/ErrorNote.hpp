// The texts of the notes for one chunk of the adapter's standard error.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tunelark {

// One text for each line of the chunk, in order, each trimmed of white space at both ends
// (Unicode space separators and the tab), blank lines left out. Lines end at a line feed,
// vertical tab, form feed, carriage return, U+001C to U+001E, U+0085, U+2028 or U+2029.
// Nothing when the chunk is not valid UTF-8. Pure.
std::vector<std::string> errorNoteLines(std::string_view chunk);

}  // namespace tunelark
