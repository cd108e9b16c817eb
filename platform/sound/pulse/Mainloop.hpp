// The PulseAudio threaded main loop as an RAII handle, its lock and its bounded wait.
// Every other object of this folder is touched only with the lock held, from a thread
// other than the loop's own, or from the loop's callbacks (which hold it already).
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "platform/sound/pulse/PulseError.hpp"
#include "platform/sound/pulse/PulseLibrary.hpp"

namespace tunelark::platform::pulse {

// How long any request to the sound server may take before it counts as failed.
inline constexpr std::chrono::milliseconds kAnswerLimit{2000};

class Mainloop {
 public:
  // Loads the library (once a process) and starts the loop's thread; throws PulseError
  // when it cannot.
  Mainloop();
  // Stops and joins the loop's thread; call without the lock.
  ~Mainloop();
  Mainloop(const Mainloop&) = delete;
  Mainloop& operator=(const Mainloop&) = delete;

  pa_threaded_mainloop* get() const { return loop_; }
  pa_mainloop_api* api() const { return pulse().pa_threaded_mainloop_get_api(loop_); }

  // Wakes every waiter; callbacks call it after changing what a waiter checks.
  void signal() { pulse().pa_threaded_mainloop_signal(loop_, 0); }

  // Lock held. Waits until `done()` or `limit` has passed; gives `done()`.
  bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = kAnswerLimit);

  class Lock {
   public:
    explicit Lock(Mainloop& loop) : loop_(loop) { pulse().pa_threaded_mainloop_lock(loop_.get()); }
    ~Lock() { pulse().pa_threaded_mainloop_unlock(loop_.get()); }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

   private:
    Mainloop& loop_;
  };

 private:
  pa_threaded_mainloop* loop_ = nullptr;
};

}  // namespace tunelark::platform::pulse
