// Both Base64 decoders: the helper's strict one and the adapter's lenient one, and the
// adapter's encoder that feeds the first.
#include "adapter/core/Artwork.hpp"
#include "fuzz/FuzzInput.hpp"
#include "platform/Base64.hpp"

using namespace tunelark;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto text = fuzz::asText(data, size);
  const auto strict = platform::decodeBase64(text);
  const auto lenient = adapter::base64Decode(text);
  if (strict) {
    fuzz::check(strict->size() <= text.size() / 4 * 3, "strict decoding grew");
    // What the strict decoder takes, the lenient one takes the same way.
    fuzz::check(lenient && *lenient == *strict, "the decoders disagree");
    // Canonical input re-encodes to itself, unused bits aside.
    fuzz::check(adapter::base64Encode(*strict).size() == text.size(), "length not canonical");
  }
  // Any bytes survive the trip from the adapter to the helper.
  const std::string encoded = adapter::base64Encode(text);
  const auto back = platform::decodeBase64(encoded);
  fuzz::check(back && *back == text, "encode then strict decode changed the bytes");
  const auto backLenient = adapter::base64Decode(encoded);
  fuzz::check(backLenient && *backLenient == text, "encode then lenient decode changed the bytes");
  return 0;
}
