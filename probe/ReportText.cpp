/*
 * Shortens text for the report, counting what a reader sees as characters and not bytes.
 */
#include "probe/ReportText.hpp"

#include "base/Utf8.hpp"
#include "base/Whitespace.hpp"
#include "platform/text/Graphemes.hpp"

namespace tunelark {

namespace {

constexpr std::size_t kAdapterTextLimit = 300;

}  // namespace

std::string_view firstCharacters(std::string_view text, std::size_t count) {
  return text.substr(0, platform::graphemePrefix(text, count));
}

std::string adapterOutputText(std::string_view bytes) {
  // Checked first, since the cut would otherwise stop at the bad byte and show the part before it.
  if (!isValidUtf8(bytes)) return "nothing";
  const auto text = firstCharacters(trimmed(bytes, isBlankOrBreak), kAdapterTextLimit);
  return text.empty() ? std::string("nothing") : std::string(text);
}

}  // namespace tunelark
