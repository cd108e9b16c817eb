// The adapter's artwork URLs and the JSON lines it writes of whatever a player reports.
#include "adapter/core/Artwork.hpp"
#include "adapter/core/Payload.hpp"
#include "base/Utf8.hpp"
#include "fuzz/FuzzInput.hpp"
#include "platform/text/Json.hpp"

using namespace tunelark;

// Each input is used twice: first as an artwork URL, then as the title of a payload. check()
// aborts when a condition fails, so each step can rely on what the earlier ones established.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto text = fuzz::asText(data, size);

  // Artwork URLs: a player may put anything into mpris:artUrl.
  const auto source = adapter::artSource(text);
  if (const auto path = adapter::filePath(text)) {
    fuzz::check(source == adapter::ArtSource::kFile, "a file path from a non-file URL");
    fuzz::check(path->starts_with('/'), "a relative file path");
    fuzz::check(path->find('\0') == std::string::npos, "a NUL in a file path");
  }
  if (const auto bytes = adapter::dataBytes(text)) {
    fuzz::check(source == adapter::ArtSource::kData, "bytes from a non-data URL");
    // Not all decoded bytes are a known image, so having no artwork is fine; when there is one,
    // its type must be what imageMimeType() finds for the same bytes.
    if (const auto art = adapter::artworkFrom(*bytes)) {
      fuzz::check(adapter::imageMimeType(*bytes) == art->mimeType, "artwork type disagrees");
    }
  }
  if (const auto decoded = adapter::percentDecode(text)) {
    // An escape turns three characters into one byte, so "%41" gives "A" and the result can only
    // shrink or stay the same.
    fuzz::check(decoded->size() <= text.size(), "percent decoding grew");
  }

  // Player texts go out as JSON lines that the helper must read back unchanged.
  const adapter::Payload payload{{"title", std::string(text)},
                                 {"artist", std::string(text.substr(0, size / 2))},
                                 {"playing", size % 2 == 0},
                                 {"durationMicros", static_cast<std::int64_t>(size) * 1000}};
  // The size picks the other values: for 6 bytes the flag is true, "artist" is the first 3 bytes,
  // "playing" is true and "durationMicros" is 6000.
  const std::string line = adapter::dataLine(size % 3 == 0, payload);
  // A line feed inside the title must come out escaped, or a reader that cuts at line feeds would
  // see two lines.
  fuzz::check(line.ends_with('\n') && line.find('\n') == line.size() - 1, "not one line");
  const auto parsed = platform::parseJson(std::string_view(line).substr(0, line.size() - 1));
  fuzz::check(parsed.has_value(), "the adapter wrote a line that is not JSON");
  const auto* root = parsed->object();
  fuzz::check(root != nullptr, "the line is not an object");
  const auto* body = platform::member(*root, "payload");
  fuzz::check(body && body->object(), "no payload object");
  const auto* title = platform::member(*body->object(), "title");
  // JSON text has to be UTF-8 while the input may be any bytes, so the title is compared with the
  // repaired input and not with the input itself.
  fuzz::check(title && title->text() && *title->text() == repairUtf8(text),
              "the title did not come back as sent, invalid bytes replaced");
  return 0;
}
