/*
 * Turns a steady-clock deadline into an absolute setting of one timer descriptor, which the shared
 * timer code serves on the queue. Arming goes straight to the descriptor, past the queue, and
 * stops having effect once the timer is cancelled.
 */
#include "platform/system/DeadlineTimer.hpp"

#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>

#include "platform/system/detail/TimerDescriptor.hpp"

namespace tunelark::platform {

struct DeadlineTimer::State : detail::TimerState {
  using TimerState::TimerState;
};

DeadlineTimer::DeadlineTimer(EventQueue& queue, Task handler)
    : state_(detail::serveTimer<State>(queue, detail::newTimerDescriptor(), std::move(handler))) {}

DeadlineTimer::~DeadlineTimer() {
  cancel();
}

void DeadlineTimer::armAt(std::chrono::steady_clock::time_point when) {
  if (state_->cancelled) return;
  const auto since = when.time_since_epoch();
  // Split for itimerspec: 2.5 s gives {2, 500000000}. A time at or before the clock's start ends
  // up as {0, 1}, already past, so it fires at once.
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since);
  // Zero would disarm: the earliest deadline is one nanosecond after the clock's start.
  const auto nanoseconds = std::max<long>(
      seconds.count() > 0 ? 0 : 1,
      static_cast<long>(
          std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds).count()));
  const itimerspec deadline{{0, 0},
                            {static_cast<time_t>(std::max<long>(0, seconds.count())), nanoseconds}};
  timerfd_settime(state_->descriptor.native_handle(), TFD_TIMER_ABSTIME, &deadline, nullptr);
}

void DeadlineTimer::cancel() {
  detail::cancelTimer(state_);
}

}  // namespace tunelark::platform
