// A one-shot timer whose deadline can be moved from any thread without waking the queue
// that serves it: the way to run work "when the next thing is due" instead of on a tick.
#pragma once

#include <chrono>
#include <memory>

#include "platform/system/EventLoop.hpp"

namespace tunelark::platform {

class DeadlineTimer {
 public:
  // Calls `handler` on `queue` each time an armed deadline passes; unarmed at first.
  // Throws std::system_error when the timer descriptor cannot be made. The queue must
  // outlive the timer.
  DeadlineTimer(EventQueue& queue, Task handler);
  ~DeadlineTimer();
  DeadlineTimer(const DeadlineTimer&) = delete;
  DeadlineTimer& operator=(const DeadlineTimer&) = delete;

  // Any thread. Replaces the deadline with `when` (on the steady clock); a time already
  // past fires at once. One system call; the queue's thread wakes only when it passes.
  void armAt(std::chrono::steady_clock::time_point when);
  // Any thread. No call follows, except one already started.
  void cancel();

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace tunelark::platform
