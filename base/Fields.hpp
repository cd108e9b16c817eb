// Cutting a line into its fields. Pure; any thread.
#pragma once

#include <string_view>
#include <vector>

namespace tunelark {

// The parts of `line` between occurrences of `separator` (not empty), in order: always one
// more than the separators found, so an empty line gives one empty field and a separator
// at either end gives an empty field there. Views into `line`.
std::vector<std::string_view> splitFields(std::string_view line, std::string_view separator);

}  // namespace tunelark
