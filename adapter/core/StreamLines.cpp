/*
 * Compares each state with the last one sent and returns a whole state, a difference or nothing.
 */
#include "adapter/core/StreamLines.hpp"

namespace tunelark::adapter {

std::optional<std::string> StreamLines::next(const std::optional<std::string>& player,
                                             const Payload& payload) {
  // Without started_, a first call with no player would match the empty player_ and give no line.
  if (!started_ || player != player_) {
    started_ = true;
    player_ = player;
    sent_ = payload;
    return dataLine(false, payload);
  }
  Payload changes = diff(sent_, payload);
  if (changes.empty()) return std::nullopt;
  sent_ = payload;
  return dataLine(true, changes);
}

void StreamLines::restart() {
  started_ = false;
  player_.reset();
  sent_.clear();
}

}  // namespace tunelark::adapter
