// Reads an adapter output line back with a real JSON parser, so tests see what a consumer
// sees.
#pragma once

#include <simdjson.h>

#include <optional>
#include <string>

#include "adapter/core/Payload.hpp"

namespace tunelark::test {

struct ParsedLine {
  std::string type;
  bool diff = false;
  adapter::Payload payload;
};

// Nothing when `line` is not a JSON object with a payload object.
inline std::optional<ParsedLine> parseLine(const std::string& line) {
  simdjson::dom::parser parser;
  simdjson::dom::element root;
  if (parser.parse(line).get(root) != simdjson::SUCCESS) return std::nullopt;
  ParsedLine parsed;
  std::string_view type;
  if (root["type"].get(type) == simdjson::SUCCESS) parsed.type = std::string(type);
  bool diff = false;
  if (root["diff"].get(diff) == simdjson::SUCCESS) parsed.diff = diff;
  simdjson::dom::object payload;
  if (root["payload"].get(payload) != simdjson::SUCCESS) return std::nullopt;
  for (auto [key, value] : payload) {
    adapter::Value v = nullptr;
    switch (value.type()) {
      case simdjson::dom::element_type::BOOL:
        v = bool(value);
        break;
      case simdjson::dom::element_type::INT64:
        v = std::int64_t(value);
        break;
      case simdjson::dom::element_type::UINT64:
        v = static_cast<std::int64_t>(std::uint64_t(value));
        break;
      case simdjson::dom::element_type::DOUBLE:
        v = double(value);
        break;
      case simdjson::dom::element_type::STRING:
        v = std::string(std::string_view(value));
        break;
      case simdjson::dom::element_type::NULL_VALUE:
        v = nullptr;
        break;
      default:
        return std::nullopt;
    }
    parsed.payload[std::string(key)] = v;
  }
  return parsed;
}

}  // namespace tunelark::test
