// The JSON reader, and a walk over everything it gives.
#include "base/Utf8.hpp"
#include "fuzz/FuzzInput.hpp"
#include "platform/text/Json.hpp"

using namespace tunelark;

namespace {

// Checks a parsed value and, for an object, each member in turn, one level deeper per object. A
// failed check aborts the run.
void walk(const platform::JsonValue& value, int depth) {
  fuzz::check(depth < 10000, "nesting beyond reason");
  switch (value.kind()) {
    case platform::JsonValue::Kind::text:
      fuzz::check(value.text() && isValidUtf8(*value.text()), "text not UTF-8");
      break;
    case platform::JsonValue::Kind::object:
      for (const auto& [key, member] : *value.object()) {
        fuzz::check(isValidUtf8(key), "key not UTF-8");
        walk(member, depth + 1);
      }
      break;
    case platform::JsonValue::Kind::other:
      // Kept JSON text reads back as JSON.
      fuzz::check(platform::parseJson(value.json()).has_value(), "kept JSON does not parse");
      break;
    default:
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto text = fuzz::asText(data, size);
  const auto parsed = platform::parseJson(text);
  // Refusing an input is a valid outcome; the checks below only bind what the reader accepts.
  if (!parsed) return 0;
  fuzz::check(isValidUtf8(text), "invalid UTF-8 accepted as JSON");
  walk(*parsed, 0);
  return 0;
}
