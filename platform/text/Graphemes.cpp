/*
 * Walks UTF-8 text one code point at a time and returns the byte offset of the boundary that ends
 * the requested cluster.
 */
#include "platform/text/Graphemes.hpp"

#include <utf8proc.h>

namespace tunelark::platform {

std::size_t graphemePrefix(std::string_view text, std::size_t count) {
  if (count == 0) return 0;
  const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
  const auto size = static_cast<utf8proc_ssize_t>(text.size());
  utf8proc_ssize_t at = 0;
  // No code point is negative, so -1 means none was read yet and the start of the text counts as
  // no break.
  utf8proc_int32_t previous = -1;
  utf8proc_int32_t state = 0;
  std::size_t ended = 0;
  while (at < size) {
    utf8proc_int32_t code = 0;
    const utf8proc_ssize_t length = utf8proc_iterate(bytes + at, size - at, &code);
    if (length <= 0) break;
    // The stateful form is needed for emoji joiner sequences and indicator pairs.
    if (previous >= 0 && utf8proc_grapheme_break_stateful(previous, code, &state)) {
      // `at` still points at the code point opening the next cluster: "abc" with a count of 2
      // stops at "c" and returns 2.
      if (++ended == count) break;
    }
    previous = code;
    at += length;
  }
  return static_cast<std::size_t>(at);
}

}  // namespace tunelark::platform
