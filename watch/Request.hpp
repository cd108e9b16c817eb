// The parent's requests in watch mode: one line each, fields joined by SEP.
#pragma once

#include <string>
#include <string_view>

namespace tunelark {

struct Request {
  enum class Kind { kIgnored, kRead, kPosition, kControl };
  Kind kind = Kind::kIgnored;
  std::string player;   // "pos" and "ctl"
  std::string command;  // "ctl"
};

// Parses one request line, its line feed already removed. A carriage return right before
// the line feed is dropped; bytes that are not UTF-8 become U+FFFD. Unknown words, too few
// fields and empty lines give kIgnored; fields beyond those named are ignored.
Request parseRequest(std::string_view line);

}  // namespace tunelark
