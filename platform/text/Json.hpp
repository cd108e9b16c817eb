// JSON parsing (simdjson behind it) into the program's own small value type.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tunelark::platform {

class JsonValue;
// The members of a JSON object, in document order; a repeated key keeps every occurrence.
using JsonObject = std::vector<std::pair<std::string, JsonValue>>;

// One parsed JSON value: a text, a number (as a double), a Boolean, null, an object with
// its members, or any other value (an array) kept as its JSON text. A JSON true is a
// Boolean and never a number. Copies share the text of a text value, so a copy of a large
// text costs nothing.
class JsonValue {
 public:
  enum class Kind { null, boolean, number, text, object, other };

  JsonValue() = default;
  static JsonValue makeBoolean(bool value);
  static JsonValue makeNumber(double value);
  static JsonValue makeText(std::string value);
  static JsonValue makeObject(JsonObject members);
  static JsonValue makeOther(std::string json);

  Kind kind() const { return kind_; }
  bool isNull() const { return kind_ == Kind::null; }
  // Absent unless the value is of that kind.
  std::optional<bool> boolean() const;
  std::optional<double> number() const;
  const std::string* text() const;
  // The text of a text value, shared with this value; none for the other kinds.
  std::shared_ptr<const std::string> sharedText() const;
  const JsonObject* object() const;
  JsonObject* object();
  // The members of an object value, moved out when no copy of this value shares them;
  // empty for the other kinds.
  JsonObject takeObject();
  // The JSON text of an `other` value; empty for the other kinds.
  const std::string& json() const { return kind_ == Kind::other && text_ ? *text_ : kEmpty; }

 private:
  static const std::string kEmpty;
  Kind kind_ = Kind::null;
  bool boolean_ = false;
  double number_ = 0;
  std::shared_ptr<const std::string> text_;
  std::shared_ptr<JsonObject> object_;
};

// Parses `text` as one JSON document (UTF-8, nothing but white space after it). Absent
// when it is not valid JSON. A number beyond the 64-bit integer and double ranges is read
// as the nearest double in range (the largest double with its sign for a magnitude beyond
// it), never a reason to fail. Thread-safe; each thread keeps its own parser buffers for
// small documents, and a large document's buffers are given back when it is parsed.
std::optional<JsonValue> parseJson(std::string_view text);

// The last member named `key`, or none.
const JsonValue* member(const JsonObject& object, std::string_view key);
JsonValue* member(JsonObject& object, std::string_view key);

}  // namespace tunelark::platform
