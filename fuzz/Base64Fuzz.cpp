// Both Base64 decoders: the strict one the helper reads artwork with and the lenient one the
// adapter reads data: URLs with, and the encoder that feeds the first.
#include "base/Base64.hpp"
#include "fuzz/FuzzInput.hpp"

using namespace tunelark;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto text = fuzz::asText(data, size);
  const auto strict = decodeBase64(text);
  const auto lenient = decodeBase64Lenient(text);
  if (strict) {
    fuzz::check(strict->size() <= text.size() / 4 * 3, "strict decoding grew");
    // What the strict decoder takes, the lenient one takes the same way.
    fuzz::check(lenient && *lenient == *strict, "the decoders disagree");
    // Canonical input re-encodes to itself, unused bits aside.
    fuzz::check(encodeBase64(*strict).size() == text.size(), "length not canonical");
  }
  // Any bytes survive the trip from the adapter to the helper.
  const std::string encoded = encodeBase64(text);
  const auto back = decodeBase64(encoded);
  fuzz::check(back && *back == text, "encode then strict decode changed the bytes");
  const auto backLenient = decodeBase64Lenient(encoded);
  fuzz::check(backLenient && *backLenient == text, "encode then lenient decode changed the bytes");
  return 0;
}
