/*
 * Turns a JSON text into a tree of JsonValue that owns its data, so nothing refers to the parser's
 * buffers afterwards. parseJson chooses a parser by document size, parseWith runs it and tries
 * once more with clamped numbers after a number error, and convert copies the result recursively.
 * The factories set the kind together with the field it uses, and the accessors check the kind
 * before they touch that field.
 */
#include "platform/text/Json.hpp"

#include <simdjson.h>

#include <utility>

#include "platform/text/JsonNumbers.hpp"

namespace tunelark::platform {

const std::string JsonValue::kEmpty;

JsonValue JsonValue::makeBoolean(bool value) {
  JsonValue made;
  made.kind_ = Kind::boolean;
  made.boolean_ = value;
  return made;
}

JsonValue JsonValue::makeNumber(double value) {
  JsonValue made;
  made.kind_ = Kind::number;
  made.number_ = value;
  return made;
}

JsonValue JsonValue::makeText(std::string value) {
  JsonValue made;
  made.kind_ = Kind::text;
  made.text_ = std::make_shared<const std::string>(std::move(value));
  return made;
}

JsonValue JsonValue::makeObject(JsonObject members) {
  JsonValue made;
  made.kind_ = Kind::object;
  made.object_ = std::make_shared<JsonObject>(std::move(members));
  return made;
}

// Shares text_ with the text kind, so text() and sharedText() must test the kind and not just the
// pointer.
JsonValue JsonValue::makeOther(std::string json) {
  JsonValue made;
  made.kind_ = Kind::other;
  made.text_ = std::make_shared<const std::string>(std::move(json));
  return made;
}

std::optional<bool> JsonValue::boolean() const {
  if (kind_ != Kind::boolean) return std::nullopt;
  return boolean_;
}

std::optional<double> JsonValue::number() const {
  if (kind_ != Kind::number) return std::nullopt;
  return number_;
}

const std::string* JsonValue::text() const {
  return kind_ == Kind::text ? text_.get() : nullptr;
}

std::shared_ptr<const std::string> JsonValue::sharedText() const {
  return kind_ == Kind::text ? text_ : nullptr;
}

const JsonObject* JsonValue::object() const {
  return kind_ == Kind::object ? object_.get() : nullptr;
}

// Copies of a value share its members, so a change made through this pointer shows in all of them.
JsonObject* JsonValue::object() {
  return kind_ == Kind::object ? object_.get() : nullptr;
}

JsonObject JsonValue::takeObject() {
  if (kind_ != Kind::object) return {};
  // A count of one means no copy would lose its members by the move. The value stays of kind
  // object afterwards, with nothing in it.
  if (object_.use_count() == 1) return std::move(*object_);
  return *object_;
}

namespace {

// Each value_unsafe() call relies on its case label having fixed the type already. Nested objects
// recurse.
JsonValue convert(simdjson::dom::element element) {
  using simdjson::dom::element_type;
  switch (element.type()) {
    case element_type::NULL_VALUE:
      return {};
    case element_type::BOOL:
      return JsonValue::makeBoolean(element.get_bool().value_unsafe());
    case element_type::INT64:
      // Integers beyond 2^53 may be rounded: 9007199254740993 becomes 9007199254740992.
      return JsonValue::makeNumber(static_cast<double>(element.get_int64().value_unsafe()));
    case element_type::UINT64:
      return JsonValue::makeNumber(static_cast<double>(element.get_uint64().value_unsafe()));
    case element_type::DOUBLE:
      return JsonValue::makeNumber(element.get_double().value_unsafe());
    case element_type::STRING:
      return JsonValue::makeText(std::string(element.get_string().value_unsafe()));
    case element_type::OBJECT: {
      JsonObject members;
      const simdjson::dom::object object = element.get_object().value_unsafe();
      for (const auto field : object) {
        members.emplace_back(std::string(field.key), convert(field.value));
      }
      return JsonValue::makeObject(std::move(members));
    }
    // Arrays leave the switch and are kept as compact text: [1, 2] becomes "[1,2]".
    case element_type::ARRAY:
      break;
  }
  return JsonValue::makeOther(simdjson::minify(element));
}

// Documents up to this size are parsed with the thread's parser, which keeps its buffers.
constexpr std::size_t kKeptParserSize = std::size_t{1} << 20;

std::optional<JsonValue> parseWith(simdjson::dom::parser& parser, std::string_view text) {
  simdjson::dom::element root;
  // `true` has simdjson copy the text into a padded buffer, because it reads past the end and a
  // string_view promises no room there.
  auto error = parser.parse(text.data(), text.size(), true).get(root);
  if (error == simdjson::NUMBER_ERROR) {
    // The parser holds 64-bit integers and finite doubles only; the numbers beyond them
    // are valid JSON all the same.
    const auto clamped = clampJsonNumbers(text);
    // With nothing to clamp, the number itself is malformed, such as 01, and the document is
    // refused.
    if (!clamped) return std::nullopt;
    error = parser.parse(*clamped).get(root);
  }
  if (error != simdjson::SUCCESS) return std::nullopt;
  return convert(root);
}

}  // namespace

std::optional<JsonValue> parseJson(std::string_view text) {
  if (text.size() > kKeptParserSize) {
    // Its buffers grow with the document: they go when it is done.
    simdjson::dom::parser parser;
    return parseWith(parser, text);
  }
  // A parser keeps its buffers between documents; one per thread keeps it lock-free.
  thread_local simdjson::dom::parser parser;
  return parseWith(parser, text);
}

const JsonValue* member(const JsonObject& object, std::string_view key) {
  const JsonValue* found = nullptr;
  for (const auto& [name, value] : object) {
    // The search goes on after a match so that the last one wins: "a" in {"a":1,"a":2} gives 2.
    if (name == key) found = &value;
  }
  return found;
}

JsonValue* member(JsonObject& object, std::string_view key) {
  // The cast takes away only the const that as_const added.
  return const_cast<JsonValue*>(member(std::as_const(object), key));
}

}  // namespace tunelark::platform
