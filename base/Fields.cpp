/*
 * Splits a line by repeated search: "a,,b" cut at "," gives "a", "" and "b".
 */
#include "base/Fields.hpp"

namespace tunelark {

std::vector<std::string_view> splitFields(std::string_view line, std::string_view separator) {
  std::vector<std::string_view> parts;
  for (;;) {
    const auto at = line.find(separator);
    // With no separator left, at is npos and substr takes the whole rest.
    parts.push_back(line.substr(0, at));
    if (at == std::string_view::npos) return parts;
    line.remove_prefix(at + separator.size());
  }
}

}  // namespace tunelark
