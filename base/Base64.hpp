// Base64 (RFC 4648): encoding, strict decoding and lenient decoding. Pure; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tunelark {

// Decodes `text`, or gives nothing when it is not canonical-length padded Base64: the
// length must be a multiple of 4, "=" may only fill the last one or two places of the last
// group, and any other character outside A-Z a-z 0-9 + / (white space and line breaks
// included) fails. Text without its closing "=" padding therefore fails. Unused bits in the
// last group are ignored. The empty text gives no bytes.
std::optional<std::string> decodeBase64(std::string_view text);

// `bytes` in the standard alphabet with "=" padding: canonical, so decodeBase64 takes it.
std::string encodeBase64(std::string_view bytes);

// Decodes standard or URL-safe Base64, padding optional, white space ignored; nothing on
// any other character, on data after the padding, or on a single leftover character.
std::optional<std::string> decodeBase64Lenient(std::string_view text);

}  // namespace tunelark
