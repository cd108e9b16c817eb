/*
 * Runs tasks, repeating timers and descriptor watches on one Asio context per queue, served by its
 * own thread or by the caller of run(). Other threads hand work over by posting to that context,
 * and the serving thread's id tells sync() whether it may run a task in place. Timers and watches
 * keep their state in shared objects that pending handlers also hold, so a handler still queued
 * after its owner is gone finds valid memory and a cancelled flag.
 */
#include "platform/system/EventLoop.hpp"

#include <pthread.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <asio/dispatch.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <cerrno>
#include <cstdint>
#include <ctime>
#include <future>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/system/detail/AsioQueue.hpp"
#include "platform/system/detail/TimerDescriptor.hpp"

namespace tunelark::platform {

EventQueue::EventQueue(std::string name) : impl_(std::make_shared<Impl>()) {
  impl_->name = std::move(name);
}

EventQueue::~EventQueue() {
  stop();
  if (impl_->thread.joinable()) {
    // A task may drop the last owner of its queue, and a thread cannot join itself. Detaching is
    // enough there, because the thread's lambda holds its own reference to the Impl.
    if (impl_->thread.get_id() == std::this_thread::get_id()) {
      impl_->thread.detach();
    } else {
      impl_->thread.join();
    }
  }
}

const std::string& EventQueue::name() const {
  return impl_->name;
}

void EventQueue::startThread() {
  impl_->thread = std::thread([impl = impl_] {
    // Named for per-thread counts (top, /proc): the kernel keeps 15 bytes, so the program's
    // own prefix goes.
    std::string_view label = impl->name;
    // "tunelark." is 9 characters, so "tunelark.audio" becomes "audio".
    if (label.starts_with("tunelark.")) label.remove_prefix(9);
    (void)pthread_setname_np(pthread_self(), std::string(label.substr(0, 15)).c_str());
    impl->servingThread = std::this_thread::get_id();
    impl->context.run();
  });
}

void EventQueue::run() {
  impl_->servingThread = std::this_thread::get_id();
  impl_->context.run();
  // Cleared so that isCurrent() is false on this thread once it no longer serves the queue.
  impl_->servingThread = std::thread::id{};
}

void EventQueue::stop() {
  // The work guard keeps run() from returning while the queue is idle; stop() also ends it when
  // handlers are still waiting.
  impl_->work.reset();
  impl_->context.stop();
}

void EventQueue::async(Task task) {
  asio::post(impl_->context, std::move(task));
}

void EventQueue::after(Duration delay, Task task) {
  auto timer = std::make_shared<asio::steady_timer>(impl_->context, delay);
  // The handler holds the timer: destroying a steady_timer cancels its wait, and this local
  // pointer goes away on return.
  timer->async_wait([timer, task = std::move(task)](const std::error_code& error) {
    if (!error) task();
  });
}

void EventQueue::sync(const Task& task) {
  if (isCurrent()) {
    task();
    return;
  }
  // The posted lambda refers to this stack frame, which stays valid because the caller waits
  // below.
  std::promise<void> done;
  asio::post(impl_->context, [&] {
    task();
    done.set_value();
  });
  done.get_future().wait();
}

bool EventQueue::isCurrent() const {
  return impl_->servingThread.load() == std::this_thread::get_id();
}

struct RepeatingTimer::State : detail::TimerState {
  using TimerState::TimerState;
};

namespace {

timespec timespecOf(Duration duration) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(duration);
  return {static_cast<time_t>(seconds.count()),
          static_cast<long>(std::chrono::nanoseconds(duration - seconds).count())};
}

// A periodic timer descriptor on the monotonic clock (the steady clock's), first due
// `first` from now, then every `interval` on that grid.
int armedTimer(Duration first, Duration interval) {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  // An absolute start keeps ticks on a fixed grid: now 10.2 s, first 0.5 s and interval 1 s give
  // 10.7, 11.7, 12.7. Both values are at least one clock unit, since a zero interval would make
  // the timer fire only once.
  const Duration start = std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec) +
                         std::max(first, Duration(1));
  const itimerspec when{timespecOf(std::max(interval, Duration(1))), timespecOf(start)};
  const int fd = detail::newTimerDescriptor();
  if (timerfd_settime(fd, TFD_TIMER_ABSTIME, &when, nullptr) < 0) {
    // Saved first, because close() may overwrite errno.
    const int error = errno;
    close(fd);
    throw std::system_error(error, std::generic_category(), "timerfd_settime");
  }
  return fd;
}

}  // namespace

RepeatingTimer::RepeatingTimer(EventQueue& queue, Duration first, Duration interval,
                               Duration /*leeway*/, Task handler) {
  // Armed here, so the first deadline counts from now whatever the queue is doing.
  state_ = detail::serveTimer<State>(queue, armedTimer(first, interval), std::move(handler));
}

RepeatingTimer::~RepeatingTimer() {
  cancel();
}

void RepeatingTimer::cancel() {
  detail::cancelTimer(state_);
}

struct ReadableWatch::State {
  asio::posix::stream_descriptor descriptor;
  Task onReadable;
  std::atomic<bool> cancelled{false};
  State(asio::io_context& context, int fd) : descriptor(context, fd) {}
  ~State() {
    // The descriptor belongs to the caller: give it back instead of closing it.
    descriptor.release();
  }
};

namespace {

void awaitReadable(const std::shared_ptr<ReadableWatch::State>& state) {
  state->descriptor.async_wait(asio::posix::stream_descriptor::wait_read,
                               [state](const std::error_code& error) {
                                 // Each wait reports once, so it is renewed after the handler. The
                                 // flag is read again because the handler itself may cancel the
                                 // watch.
                                 if (error || state->cancelled) return;
                                 state->onReadable();
                                 if (!state->cancelled) awaitReadable(state);
                               });
}

}  // namespace

ReadableWatch::ReadableWatch(EventQueue& queue, int fd, Task onReadable)
    : state_(std::make_shared<State>(queue.impl().context, fd)) {
  state_->onReadable = std::move(onReadable);
  asio::dispatch(queue.impl().context, [state = state_] { awaitReadable(state); });
}

ReadableWatch::~ReadableWatch() {
  cancel();
}

void ReadableWatch::cancel() {
  // The first call wins; later ones, such as the destructor's, do nothing. The flag silences a
  // handler already queued, while the descriptor, not safe to share between threads, is cancelled
  // on the queue.
  if (state_->cancelled.exchange(true)) return;
  asio::post(state_->descriptor.get_executor(), [state = state_] {
    std::error_code ignored;
    state->descriptor.cancel(ignored);
  });
}

void parkForever() {
  // pause() returns after a signal handler has run, hence the loop.
  for (;;) pause();
}

}  // namespace tunelark::platform
