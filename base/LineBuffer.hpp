// Cuts a byte stream into lines. Pure; not thread-safe: one owner feeds it.
#pragma once

#include <cstddef>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

namespace tunelark {

class LineBuffer {
 public:
  static constexpr std::size_t kUnlimited = std::numeric_limits<std::size_t>::max();

  // Lines longer than `limit` bytes (line feed not counted) are discarded.
  explicit LineBuffer(std::size_t limit = kUnlimited) : limit_(limit) {}

  // Appends `chunk` and gives the lines it completes, in order, without their line feeds
  // (a carriage return before a line feed stays in the line). An unfinished line is kept
  // whole up to the limit; once it grows beyond it, its bytes are dropped, overlong()
  // counts it, and everything up to and including its line feed is discarded. The buffer
  // holds no memory of a line once it has been handed back or dropped.
  std::vector<std::string> add(std::string_view chunk);
  // The bytes received and not yet handed back as a line (empty while a line that grew
  // too long is being discarded).
  const std::string& data() const { return data_; }
  // How many lines were discarded for their length so far; a line counts as soon as it
  // grows beyond the limit, before its line feed arrives.
  std::size_t overlong() const { return overlong_; }

 private:
  std::size_t limit_;
  std::string data_;
  bool discarding_ = false;
  std::size_t overlong_ = 0;
};

}  // namespace tunelark
