// When a burst of changes has settled enough to be reported.
#pragma once

#include <chrono>
#include <optional>

namespace tunelark::adapter {

// Pure state: the caller passes the time of each call, from whatever clock it runs on.
// A report is due `quiet` after the last change, but never later than `longest` after the
// first unreported change, so a player that never stops changing is still reported.
class Debouncer {
 public:
  using Clock = std::chrono::steady_clock;
  Debouncer(Clock::duration quiet, Clock::duration longest);

  void changed(Clock::time_point now);
  // When the pending report is due; nothing when no change is pending.
  std::optional<Clock::time_point> deadline() const;
  bool due(Clock::time_point now) const;
  // The pending changes were reported.
  void reported();

 private:
  Clock::duration quiet_;
  Clock::duration longest_;
  std::optional<Clock::time_point> first_;
  Clock::time_point last_{};
};

}  // namespace tunelark::adapter
