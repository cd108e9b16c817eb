// Cuts a byte stream into lines. Pure; not thread-safe: one owner feeds it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tunelark {

class LineBuffer {
 public:
  // Appends `chunk` and gives the lines it completes, in order, without their line feeds
  // (a carriage return before a line feed stays in the line). An unfinished line is kept
  // whole, whatever its length.
  std::vector<std::string> add(std::string_view chunk);
  // The bytes received and not yet handed back as a line.
  const std::string& data() const { return data_; }

 private:
  std::string data_;
};

}  // namespace tunelark
