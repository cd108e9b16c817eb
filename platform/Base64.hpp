// Base64 decoding, strict RFC 4648 with the standard alphabet.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tunelark::platform {

// Decodes `text`, or gives nothing when it is not canonical-length padded Base64: the
// length must be a multiple of 4, "=" may only fill the last one or two places of the last
// group, and any other character outside A-Z a-z 0-9 + / (white space and line breaks
// included) fails. Text without its closing "=" padding therefore fails. Unused bits in the
// last group are ignored. The empty text gives no bytes.
std::optional<std::string> decodeBase64(std::string_view text);

}  // namespace tunelark::platform
