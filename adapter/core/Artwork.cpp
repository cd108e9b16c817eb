/*
 * Sorts artwork URLs by scheme, extracts the path or the bytes they carry, and packs image bytes
 * as Base64 with a MIME type. filePath() and dataBytes() check the scheme themselves, so they can
 * be called without artSource(). artworkFrom() takes the type from the leading bytes, not from
 * what a URL declares.
 */
#include "adapter/core/Artwork.hpp"

#include <algorithm>
#include <array>
#include <cctype>

#include "base/Base64.hpp"

namespace tunelark::adapter {

namespace {

bool startsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
           // tolower() is undefined for negative values other than EOF, which a plain char can
           // hold for non-ASCII bytes.
           return std::tolower(static_cast<unsigned char>(a)) ==
                  std::tolower(static_cast<unsigned char>(b));
         });
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

ArtSource artSource(std::string_view url) {
  if (url.empty()) return ArtSource::kNone;
  if (startsWithNoCase(url, "file://")) return ArtSource::kFile;
  if (startsWithNoCase(url, "data:")) return ArtSource::kData;
  if (startsWithNoCase(url, "http://") || startsWithNoCase(url, "https://")) {
    return ArtSource::kHttp;
  }
  return ArtSource::kUnsupported;
}

std::optional<std::string> filePath(std::string_view url) {
  if (!startsWithNoCase(url, "file://")) return std::nullopt;
  std::string_view rest = url.substr(7);
  const auto slash = rest.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const std::string_view host = rest.substr(0, slash);
  // The length is tested too, since the prefix alone would also accept a host such as localhost2.
  if (!host.empty() && !(host.size() == 9 && startsWithNoCase(host, "localhost"))) {
    return std::nullopt;
  }
  std::string_view path = rest.substr(slash);
  // Cut before decoding, so that an escaped %3F or %23 stays part of the file name.
  path = path.substr(0, path.find_first_of("?#"));
  auto decoded = percentDecode(path);
  // %00 decodes to a NUL, where C file functions would end the path early.
  if (!decoded || decoded->find('\0') != std::string::npos) return std::nullopt;
  return decoded;
}

std::optional<std::string> dataBytes(std::string_view url) {
  if (!startsWithNoCase(url, "data:")) return std::nullopt;
  const auto comma = url.find(',');
  if (comma == std::string_view::npos) return std::nullopt;
  const std::string_view header = url.substr(5, comma - 5);
  const std::string_view body = url.substr(comma + 1);
  // In data:image/png;base64,AAAA the header is image/png;base64, and its last 7 characters are
  // the marker.
  const bool isBase64 =
      header.size() >= 7 && startsWithNoCase(header.substr(header.size() - 7), ";base64");
  // Percent-decoding comes first because Base64 characters may themselves be escaped, such as %3D
  // for =.
  auto text = percentDecode(body);
  if (!text) return std::nullopt;
  if (!isBase64) return text;
  return decodeBase64Lenient(*text);
}

std::optional<std::string> imageMimeType(std::string_view bytes) {
  using namespace std::string_view_literals;
  if (bytes.starts_with("\x89PNG\r\n\x1a\n"sv)) return "image/png";
  if (bytes.starts_with("\xFF\xD8\xFF"sv)) return "image/jpeg";
  if (bytes.starts_with("GIF87a"sv) || bytes.starts_with("GIF89a"sv)) return "image/gif";
  // RIFF is a container for several formats; bytes 4 to 7 hold a size, and the name at 8 singles
  // out WebP.
  if (bytes.size() >= 12 && bytes.starts_with("RIFF"sv) && bytes.substr(8, 4) == "WEBP"sv) {
    return "image/webp";
  }
  return std::nullopt;
}

std::optional<Artwork> artworkFrom(std::string_view bytes) {
  // The limit counts raw bytes; the Base64 text is about a third longer.
  if (bytes.size() > kMaxArtworkBytes) return std::nullopt;
  auto mime = imageMimeType(bytes);
  if (!mime) return std::nullopt;
  return Artwork{encodeBase64(bytes), std::move(*mime)};
}

std::optional<std::string> percentDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size(); ++at) {
    if (text[at] != '%') {
      out += text[at];
      continue;
    }
    // For "%4" at the end of the text, at + 2 equals the size, so the cut-off escape fails before
    // any read beyond it.
    if (at + 2 >= text.size()) return std::nullopt;
    const int high = hexDigit(text[at + 1]);
    const int low = hexDigit(text[at + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    // %2F gives 2 * 16 + 15 = 47, a slash.
    out += static_cast<char>(high * 16 + low);
    at += 2;
  }
  return out;
}

}  // namespace tunelark::adapter
