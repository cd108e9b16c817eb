#include "base/LineBuffer.hpp"

#include <utility>

namespace tunelark {

std::vector<std::string> LineBuffer::add(std::string_view chunk) {
  std::vector<std::string> lines;
  // Only the new bytes are searched: the kept ones hold no line feed, so a long line
  // arriving in many chunks costs one pass.
  while (!chunk.empty()) {
    const auto end = chunk.find('\n');
    const bool finished = end != std::string_view::npos;
    const std::string_view piece = chunk.substr(0, end);
    chunk.remove_prefix(finished ? end + 1 : chunk.size());
    if (discarding_) {
      discarding_ = !finished;
      continue;
    }
    if (piece.size() > limit_ - data_.size()) {
      ++overlong_;
      // Swapped with a new string, not cleared, so that the capacity goes too.
      std::string().swap(data_);
      discarding_ = !finished;
      continue;
    }
    if (!finished) {
      data_.append(piece);
    } else if (data_.empty()) {
      lines.emplace_back(piece);
    } else {
      data_.append(piece);
      // Moved out whole: the line takes the buffer's memory with it.
      lines.push_back(std::exchange(data_, std::string()));
    }
  }
  return lines;
}

}  // namespace tunelark
