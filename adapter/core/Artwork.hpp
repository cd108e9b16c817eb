// Rules for the cover image behind a player's mpris:artUrl.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tunelark::adapter {

// Images larger than this are not reported.
inline constexpr std::size_t kMaxArtworkBytes = 16 * 1024 * 1024;

enum class ArtSource { kNone, kFile, kData, kHttp, kUnsupported };

// What kind of URL `url` is: file://, data:, http:// or https:// (schemes in any case),
// something else, or nothing at all (empty).
ArtSource artSource(std::string_view url);

// The local path of a file:// URL with an empty or "localhost" host, percent-decoded;
// nothing for another host, a relative path or an encoded NUL.
std::optional<std::string> filePath(std::string_view url);

// The bytes a data: URL carries (Base64 or percent-encoded); nothing when malformed.
std::optional<std::string> dataBytes(std::string_view url);

// The MIME type of an image in `bytes` by its signature (PNG, JPEG, GIF, WebP); nothing
// for anything else.
std::optional<std::string> imageMimeType(std::string_view bytes);

struct Artwork {
  std::string base64;
  std::string mimeType;
  bool operator==(const Artwork&) const = default;
};

// The artwork made of `bytes` when they are one of the known images of at most
// kMaxArtworkBytes; nothing otherwise.
std::optional<Artwork> artworkFrom(std::string_view bytes);

// Decodes %XX escapes; nothing on a malformed escape.
std::optional<std::string> percentDecode(std::string_view text);

}  // namespace tunelark::adapter
