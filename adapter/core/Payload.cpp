/*
 * Compares payloads and writes them as JSON lines. diff() gives its result as another payload,
 * with null for a key that went away, so dataLine() can print whole states and differences alike.
 * It passes keys to jsonString() and values to jsonValue(), which hands texts on to jsonString().
 */
#include "adapter/core/Payload.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "base/Utf8.hpp"

namespace tunelark::adapter {

Payload diff(const Payload& before, const Payload& now) {
  Payload changes;
  for (const auto& [key, value] : now) {
    const auto old = before.find(key);
    // Values of different types are unequal even when the numbers match: an integer 1 and a double
    // 1.0 count as a change.
    if (old == before.end() || old->second != value) changes.emplace(key, value);
  }
  for (const auto& [key, value] : before) {
    if (now.count(key) == 0) changes.emplace(key, nullptr);
  }
  return changes;
}

std::string jsonString(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  for (std::size_t at = 0; at < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[at]);
    const std::size_t length = decodeAt(text, at).length;
    // Length 0 marks a byte that starts no valid sequence. Only that byte is skipped, so a valid
    // character right after it is still kept.
    if (length == 0) {
      out += "\xEF\xBF\xBD";
      ++at;
      continue;
    }
    if (length > 1) {
      out.append(text.substr(at, length));
      at += length;
      continue;
    }
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
          out += escaped;
        } else {
          out += static_cast<char>(c);
        }
    }
    ++at;
  }
  out += '"';
  return out;
}

std::string jsonValue(const Value& value) {
  if (std::holds_alternative<std::nullptr_t>(value)) return "null";
  if (const bool* b = std::get_if<bool>(&value)) return *b ? "true" : "false";
  if (const auto* i = std::get_if<std::int64_t>(&value)) return std::to_string(*i);
  if (const double* d = std::get_if<double>(&value)) {
    // JSON has no notation for infinity or NaN, and to_chars would write them as bare words.
    if (!std::isfinite(*d)) return "null";
    char digits[64];
    // to_chars ignores the locale, so the decimal separator is always a point. It adds no
    // terminator, hence the end taken from result.ptr; 1.0 comes out as 1.
    const auto result = std::to_chars(digits, digits + sizeof digits, *d);
    return std::string(digits, result.ptr);
  }
  return jsonString(std::get<std::string>(value));
}

std::string dataLine(bool isDiff, const Payload& payload) {
  std::string line = R"({"type":"data","diff":)";
  line += isDiff ? "true" : "false";
  line += R"(,"payload":{)";
  bool first = true;
  for (const auto& [key, value] : payload) {
    if (!first) line += ',';
    first = false;
    line += jsonString(key);
    line += ':';
    line += jsonValue(value);
  }
  line += "}}\n";
  return line;
}

}  // namespace tunelark::adapter
