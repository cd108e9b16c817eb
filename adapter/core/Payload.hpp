// The now-playing values the adapter reports, and the JSON lines that carry them.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <variant>

namespace tunelark::adapter {

// A payload value; null stands for a key that went away.
using Value = std::variant<std::nullptr_t, bool, std::int64_t, double, std::string>;
// Keys in byte order, so lines are reproducible.
using Payload = std::map<std::string, Value>;

// The keys of `now` whose values differ from `before` or are new, plus null for every key
// of `before` that `now` lacks. Empty when nothing changed.
Payload diff(const Payload& before, const Payload& now);

// One output line, line feed included:
// {"type":"data","diff":<diff>,"payload":{...}}
std::string dataLine(bool isDiff, const Payload& payload);

// `text` as a JSON string literal, quotes included. Valid UTF-8 passes through; control
// characters, quote and backslash are escaped; each byte of an invalid UTF-8 sequence
// becomes U+FFFD, so the line stays valid JSON.
std::string jsonString(std::string_view text);

// `value` as JSON: integers in decimal, doubles in their shortest exact form (non-finite
// ones as null), texts through jsonString.
std::string jsonValue(const Value& value);

}  // namespace tunelark::adapter
