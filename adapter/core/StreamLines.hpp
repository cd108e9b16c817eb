// Turns the successive states of the current player into the lines of the stream.
#pragma once

#include <optional>
#include <string>

#include "adapter/core/Payload.hpp"

namespace tunelark::adapter {

class StreamLines {
 public:
  // The line that reports `payload` of `player` (nothing: no current player, and then the
  // payload is empty), or nothing when there is nothing new. The first call and every
  // change of player give the whole state; later calls give the changed keys only.
  std::optional<std::string> next(const std::optional<std::string>& player, const Payload& payload);
  // Forget what was sent, so that the next call gives the whole state again.
  void restart();

 private:
  bool started_ = false;
  std::optional<std::string> player_;
  Payload sent_;
};

}  // namespace tunelark::adapter
