#include "platform/system/detail/TimerDescriptor.hpp"

#include <sys/timerfd.h>

#include <asio/buffer.hpp>
#include <asio/post.hpp>
#include <cerrno>
#include <system_error>

namespace tunelark::platform::detail {

int newTimerDescriptor() {
  const int fd = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "timerfd_create");
  return fd;
}

void awaitExpiry(const std::shared_ptr<TimerState>& state) {
  // Reading the count rearms a periodic descriptor. The count says how many deadlines
  // passed: after a stall they make one call, never a burst. The read is tried before
  // waiting, so a deadline that passed in between is never missed; a deadline moved after
  // it passed but before the read leaves nothing to read, and the read waits for the new one.
  state->descriptor.async_read_some(
      asio::buffer(&state->expirations, sizeof state->expirations),
      [state](const std::error_code& error, std::size_t bytes) {
        if (error || state->cancelled) return;
        if (bytes == sizeof state->expirations && state->expirations > 0) state->handler();
        if (!state->cancelled) awaitExpiry(state);
      });
}

void cancelTimer(const std::shared_ptr<TimerState>& state) {
  if (state->cancelled.exchange(true)) return;
  const itimerspec never{};
  timerfd_settime(state->descriptor.native_handle(), 0, &never, nullptr);
  asio::post(state->descriptor.get_executor(), [state] {
    std::error_code ignored;
    state->descriptor.cancel(ignored);
  });
}

}  // namespace tunelark::platform::detail
