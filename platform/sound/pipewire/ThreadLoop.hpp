// The PipeWire thread loop as an RAII handle, its lock and its bounded wait. Every other
// object of this folder is touched only with the lock held, from a thread other than the
// loop's own, or from the loop's callbacks (which hold it already).
#pragma once

#include <pipewire/thread-loop.h>

#include <chrono>
#include <functional>

#include "platform/sound/pipewire/PipeWireError.hpp"

namespace tunelark::platform::pipewire {

// How long any request to the sound server may take before it counts as failed.
inline constexpr std::chrono::milliseconds kAnswerLimit{2000};

class ThreadLoop {
 public:
  // Initialises the library (once a process) and starts the loop's thread; throws
  // PipeWireError when it cannot.
  ThreadLoop();
  // Stops and joins the loop's thread; call without the lock.
  ~ThreadLoop();
  ThreadLoop(const ThreadLoop&) = delete;
  ThreadLoop& operator=(const ThreadLoop&) = delete;

  pw_loop* loop() const { return pw_thread_loop_get_loop(loop_); }

  // Wakes every waiter; callbacks call it after changing what a waiter checks.
  void signal() { pw_thread_loop_signal(loop_, false); }

  // Lock held, not on the loop's thread. Waits until `done()` or `limit` has passed;
  // gives `done()`.
  bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = kAnswerLimit);

  class Lock {
   public:
    explicit Lock(ThreadLoop& loop) : loop_(loop) { pw_thread_loop_lock(loop_.loop_); }
    ~Lock() { pw_thread_loop_unlock(loop_.loop_); }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

   private:
    ThreadLoop& loop_;
  };

 private:
  pw_thread_loop* loop_ = nullptr;
};

}  // namespace tunelark::platform::pipewire
