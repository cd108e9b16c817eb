#include "nowplaying/LineBuffer.hpp"

namespace tunelark {

std::vector<std::string> LineBuffer::add(std::string_view chunk) {
  std::vector<std::string> lines;
  // The bytes kept from earlier chunks hold no line feed: only the new ones are searched,
  // so a long line arriving in many chunks costs one pass.
  std::size_t from = data_.size();
  data_.append(chunk);
  std::size_t begin = 0;
  for (std::size_t end; (end = data_.find('\n', from)) != std::string::npos; from = begin) {
    lines.emplace_back(data_, begin, end - begin);
    begin = end + 1;
  }
  data_.erase(0, begin);
  return lines;
}

}  // namespace tunelark
