/*
 * Runs the sound library's loop thread for the life of the object and lets other threads sleep
 * until a callback has changed what they wait for, with a timer on the same loop bounding the
 * sleep.
 */
#include "platform/sound/pulse/Mainloop.hpp"

#include <pulse/def.h>
#include <pulse/timeval.h>

namespace tunelark::platform::pulse {

Mainloop::Mainloop() {
  std::string why;
  if (pulseLibrary(why) == nullptr) throw PulseError(why);
  loop_ = pulse().pa_threaded_mainloop_new();
  if (loop_ == nullptr) throw PulseError("no sound library main loop", PA_ERR_INTERNAL);
  pulse().pa_threaded_mainloop_set_name(loop_, "tunelark.pulse");
  if (pulse().pa_threaded_mainloop_start(loop_) < 0) {
    // A throwing constructor runs no destructor, so the loop is freed here.
    pulse().pa_threaded_mainloop_free(loop_);
    throw PulseError("the sound library main loop would not start", PA_ERR_INTERNAL);
  }
}

Mainloop::~Mainloop() {
  pulse().pa_threaded_mainloop_stop(loop_);
  pulse().pa_threaded_mainloop_free(loop_);
}

namespace {

struct Alarm {
  Mainloop* loop;
  bool fired = false;
};

void ring(pa_mainloop_api* /*api*/, pa_time_event* /*event*/, const timeval* /*when*/,
          void* userdata) {
  auto* alarm = static_cast<Alarm*>(userdata);
  alarm->fired = true;
  alarm->loop->signal();
}

}  // namespace

bool Mainloop::waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  if (done()) return true;
  Alarm alarm{this};
  timeval deadline{};
  pulse().pa_gettimeofday(&deadline);
  pulse().pa_timeval_add(&deadline, static_cast<pa_usec_t>(limit.count()) * PA_USEC_PER_MSEC);
  pa_time_event* event = api()->time_new(api(), &deadline, ring, &alarm);
  while (!done() && !alarm.fired) pulse().pa_threaded_mainloop_wait(loop_);
  // The event points at `alarm` on this stack frame, so it has to be freed before the return,
  // while the held lock keeps ring() from running.
  api()->time_free(event);
  return done();
}

}  // namespace tunelark::platform::pulse
