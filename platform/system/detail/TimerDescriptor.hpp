// For platform/ only: a timer descriptor read on an EventQueue's thread, the machinery of
// RepeatingTimer and DeadlineTimer.
#pragma once

#include <unistd.h>

#include <asio/dispatch.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <atomic>
#include <cstdint>
#include <memory>

#include "platform/system/EventLoop.hpp"
#include "platform/system/detail/AsioQueue.hpp"

namespace tunelark::platform::detail {

struct TimerState {
  // Owns the timer descriptor.
  asio::posix::stream_descriptor descriptor;
  Task handler;
  std::uint64_t expirations = 0;
  std::atomic<bool> cancelled{false};
  TimerState(asio::io_context& context, int fd) : descriptor(context, fd) {}
};

// A new timer descriptor on the monotonic clock (the steady clock's), unarmed and not
// blocking. Throws std::system_error when none can be made.
int newTimerDescriptor();

// Reads the descriptor on its queue's thread and calls the handler once per read that
// counts a passed deadline, until cancelled.
void awaitExpiry(const std::shared_ptr<TimerState>& state);

// Disarms the descriptor at once, so a cancelled timer no longer wakes its queue, and stops
// the reading. Any thread; no call follows except one already started.
void cancelTimer(const std::shared_ptr<TimerState>& state);

// Takes `fd` (closed when this throws) into a new State, a TimerState, whose handler
// `queue` calls from now on.
template <class State>
std::shared_ptr<State> serveTimer(EventQueue& queue, int fd, Task handler) {
  std::shared_ptr<State> state;
  try {
    state = std::make_shared<State>(queue.impl().context, fd);
  } catch (...) {
    close(fd);
    throw;
  }
  state->handler = std::move(handler);
  // The descriptor is read and its reads are started on its queue's thread only.
  asio::dispatch(queue.impl().context, [state] {
    if (!state->cancelled) awaitExpiry(state);
  });
  return state;
}

}  // namespace tunelark::platform::detail
