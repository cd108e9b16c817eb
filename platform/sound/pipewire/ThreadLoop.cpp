/*
 * Runs the PipeWire loop's thread for the life of the object and lets other threads wait on it for
 * a bounded time.
 */
#include "platform/sound/pipewire/ThreadLoop.hpp"

#include <pipewire/pipewire.h>

#include <cerrno>
#include <ctime>
#include <mutex>

namespace tunelark::platform::pipewire {

ThreadLoop::ThreadLoop() {
  static std::once_flag initialised;
  std::call_once(initialised, [] { pw_init(nullptr, nullptr); });
  loop_ = pw_thread_loop_new("tunelark.pipewire", nullptr);
  if (loop_ == nullptr) throw PipeWireError("no sound library thread loop", -errno);
  if (const int code = pw_thread_loop_start(loop_); code < 0) {
    // The destructor does not run when a constructor throws, so the loop is destroyed by hand
    // here.
    pw_thread_loop_destroy(loop_);
    throw PipeWireError("the sound library thread loop would not start", code);
  }
}

ThreadLoop::~ThreadLoop() {
  pw_thread_loop_stop(loop_);
  pw_thread_loop_destroy(loop_);
}

bool ThreadLoop::waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  if (done()) return true;
  timespec deadline{};
  const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(limit).count();
  // The deadline is an absolute time fixed once, so repeated wake-ups do not stretch the limit.
  if (pw_thread_loop_get_time(loop_, &deadline, nanoseconds) < 0) return done();
  // A wake-up for another waiter, or none at all (ETIMEDOUT), both end in the check.
  while (!done()) {
    if (pw_thread_loop_timed_wait_full(loop_, &deadline) == -ETIMEDOUT) break;
  }
  return done();
}

}  // namespace tunelark::platform::pipewire
