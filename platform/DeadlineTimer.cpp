/*
 * Keeps one movable deadline in a kernel timerfd that is read through asio on the queue's context.
 * When the deadline passes, the pending read completes with the expiry count, the handler runs and
 * the next read begins. armAt() only reprograms the kernel timer, so it leaves that read in place.
 * The pending read and the posted closures share the State, which keeps the descriptor open until
 * the last of them is gone.
 */
#include "platform/DeadlineTimer.hpp"

#include <sys/timerfd.h>
#include <unistd.h>

#include <asio/buffer.hpp>
#include <asio/dispatch.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/post.hpp>
#include <cerrno>
#include <cstdint>
#include <system_error>

#include "platform/detail/AsioQueue.hpp"

namespace tunelark::platform {

struct DeadlineTimer::State {
  // Owns the timer descriptor.
  asio::posix::stream_descriptor descriptor;
  Task handler;
  std::uint64_t expirations = 0;
  // Set once and not cleared again; atomic because cancel() may run on another thread than the
  // read's completion.
  std::atomic<bool> cancelled{false};
  State(asio::io_context& context, int fd) : descriptor(context, fd) {}
};

namespace {

void awaitDeadline(const std::shared_ptr<DeadlineTimer::State>& state) {
  // A deadline moved after it passed but before this read leaves nothing to read: the
  // read then simply waits for the new one.
  state->descriptor.async_read_some(
      asio::buffer(&state->expirations, sizeof state->expirations),
      [state](const std::error_code& error, std::size_t bytes) {
        if (error || state->cancelled) return;
        if (bytes == sizeof state->expirations && state->expirations > 0) state->handler();
        // The handler may have cancelled the timer itself, so the flag is read again.
        if (!state->cancelled) awaitDeadline(state);
      });
}

}  // namespace

DeadlineTimer::DeadlineTimer(EventQueue& queue, Task handler) {
  const int fd = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "timerfd_create");
  try {
    state_ = std::make_shared<State>(queue.impl().context, fd);
  } catch (...) {
    // No State owns the descriptor yet.
    close(fd);
    throw;
  }
  // Must precede the dispatch, which may start the read at once.
  state_->handler = std::move(handler);
  asio::dispatch(queue.impl().context, [state = state_] {
    if (!state->cancelled) awaitDeadline(state);
  });
}

DeadlineTimer::~DeadlineTimer() {
  cancel();
}

void DeadlineTimer::armAt(std::chrono::steady_clock::time_point when) {
  if (state_->cancelled) return;
  const auto since = when.time_since_epoch();
  // Split for itimerspec: 2.5 s becomes 2 and 500000000.
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since);
  // Zero would disarm: the earliest deadline is one nanosecond after the clock's start.
  const auto nanoseconds = std::max<long>(
      seconds.count() > 0 ? 0 : 1,
      static_cast<long>(
          std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds).count()));
  // The zero interval makes it fire once per arming.
  const itimerspec deadline{{0, 0},
                            {static_cast<time_t>(std::max<long>(0, seconds.count())), nanoseconds}};
  timerfd_settime(state_->descriptor.native_handle(), TFD_TIMER_ABSTIME, &deadline, nullptr);
}

void DeadlineTimer::cancel() {
  // The destructor calls this again after an explicit cancel; only the first call acts.
  if (state_->cancelled.exchange(true)) return;
  const itimerspec never{};
  timerfd_settime(state_->descriptor.native_handle(), 0, &never, nullptr);
  // Posted so that the descriptor object is touched on the queue's thread; the aborted read then
  // ends with an error and lets go of the State.
  asio::post(state_->descriptor.get_executor(), [state = state_] {
    std::error_code ignored;
    state->descriptor.cancel(ignored);
  });
}

}  // namespace tunelark::platform
