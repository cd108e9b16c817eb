// UTF-8 decoding and repair.
#include "base/Utf8.hpp"
#include "fuzz/FuzzInput.hpp"

using namespace tunelark;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto text = fuzz::asText(data, size);
  const bool valid = isValidUtf8(text);
  const std::string repaired = repairUtf8(text);
  fuzz::check(isValidUtf8(repaired), "repair leaves invalid UTF-8");
  // The first repair must leave nothing for a second one to change.
  fuzz::check(repairUtf8(repaired) == repaired, "repair is not stable");
  fuzz::check(!valid || repaired == text, "valid text changed by repair");
  // The replacement character U+FFFD takes three bytes in UTF-8, so the worst case is each input
  // byte becoming one: 2 bad bytes give at most 6.
  fuzz::check(repaired.size() <= text.size() * 3, "repair grows more than a replacement a byte");

  // Forwards and backwards decoding agree on every well-formed sequence.
  std::size_t at = 0;
  while (at < text.size()) {
    const auto forward = decodeAt(text, at);
    // Length 0 means no well-formed sequence starts here; without the single step the loop would
    // never end.
    if (forward.length == 0) {
      ++at;
      continue;
    }
    fuzz::check(forward.length <= 4 && at + forward.length <= text.size(), "decode overruns");
    // decodeBefore() takes the offset just past a sequence: a two-byte character at 0 is read back
    // from offset 2 and must again have length 2.
    const auto backward = decodeBefore(text, at + forward.length);
    fuzz::check(backward.length == forward.length && backward.code == forward.code,
                "decoding backwards disagrees");
    at += forward.length;
  }
  return 0;
}
