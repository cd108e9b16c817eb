/*
 * Wraps sd-event so that timers, descriptor watches and wakes from other threads run C++
 * functions. Each handler moves to the heap and belongs to its sd-event source, so dropping the
 * Source cancels the event and frees the handler. wake() only writes to an eventfd; the watch that
 * onWake() sets on it runs the handler on the loop.
 */
#include "adapter/bus/Loop.hpp"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <systemd/sd-event.h>
#include <unistd.h>

#include <cstring>

namespace tunelark::adapter::bus {

namespace {

// sd-event takes an accuracy of 0 as its default of 250 ms, far too coarse for a debounce.
constexpr uint64_t kAccuracyMicros = 1000;

// F must be the exact type adopt() was given, since the pointer arrives untyped.
template <typename F>
void destroyHandler(void* userdata) {
  delete static_cast<F*>(userdata);
}

int onTimer(sd_event_source*, uint64_t, void* userdata) {
  (*static_cast<std::function<void()>*>(userdata))();
  return 0;
}

int onIo(sd_event_source*, int, uint32_t revents, void* userdata) {
  (*static_cast<std::function<void(std::uint32_t)>*>(userdata))(revents);
  return 0;
}

// Hands `handler` to `source`, which deletes it when it goes away.
template <typename F>
Source adopt(sd_event_source* source, F* handler) {
  // The source was made with null userdata. Nothing can fire in between, as sources are dispatched
  // only while the loop runs.
  sd_event_source_set_userdata(source, handler);
  sd_event_source_set_destroy_callback(source, destroyHandler<F>);
  return Source(source);
}

}  // namespace

Source::~Source() {
  // Disabling as well stops the event even while sd-event holds a reference of its own.
  if (source_ != nullptr) sd_event_source_disable_unref(source_);
}

Source& Source::operator=(Source&& other) noexcept {
  if (this != &other) {
    if (source_ != nullptr) sd_event_source_disable_unref(source_);
    source_ = other.source_;
    other.source_ = nullptr;
  }
  return *this;
}

std::unique_ptr<Loop> Loop::create(std::string& why) {
  std::unique_ptr<Loop> loop(new Loop());
  const int r = sd_event_new(&loop->event_);
  if (r < 0) {
    // sd-event returns errors as negative errno values, whereas eventfd() below sets errno.
    why = std::string("cannot make an event loop: ") + std::strerror(-r);
    return nullptr;
  }
  loop->wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (loop->wakeFd_ < 0) {
    why = std::string("cannot make an event descriptor: ") + std::strerror(errno);
    return nullptr;
  }
  return loop;
}

Loop::~Loop() {
  // Released by hand because members are destroyed only after this body, when the loop and
  // descriptor it uses are already gone.
  wakeSource_ = Source();
  if (event_ != nullptr) sd_event_unref(event_);
  if (wakeFd_ >= 0) close(wakeFd_);
}

Source Loop::timerAt(Clock::time_point at, std::function<void()> handler) {
  const auto micros =
      std::chrono::duration_cast<std::chrono::microseconds>(at.time_since_epoch()).count();
  sd_event_source* source = nullptr;
  // A negative time would wrap to a huge unsigned one and never come due; as 0 it is due at once.
  if (sd_event_add_time(event_, &source, CLOCK_MONOTONIC,
                        static_cast<uint64_t>(micros < 0 ? 0 : micros), kAccuracyMicros, onTimer,
                        nullptr) < 0) {
    return Source();
  }
  return adopt(source, new std::function<void()>(std::move(handler)));
}

Source Loop::watch(int fd, std::uint32_t events, std::function<void(std::uint32_t)> handler) {
  sd_event_source* source = nullptr;
  if (sd_event_add_io(event_, &source, fd, events, onIo, nullptr) < 0) return Source();
  return adopt(source, new std::function<void(std::uint32_t)>(std::move(handler)));
}

void Loop::onWake(std::function<void()> handler) {
  const int fd = wakeFd_;
  // Assigning drops an earlier wake handler, so the latest one replaces it.
  wakeSource_ = watch(fd, EPOLLIN, [fd, handler = std::move(handler)](std::uint32_t) {
    std::uint64_t count = 0;
    // Reading resets the counter; several wakes before it count as one.
    if (read(fd, &count, sizeof count) < 0) return;
    handler();
  });
}

void Loop::wake() {
  const std::uint64_t one = 1;
  if (write(wakeFd_, &one, sizeof one) < 0) {
    // The counter is full, so a wake is pending anyway.
  }
}

int Loop::run() {
  return sd_event_loop(event_);
}

void Loop::exit(int code) {
  sd_event_exit(event_, code);
}

}  // namespace tunelark::adapter::bus
