/*
 * Runs tasks, timers and descriptor watches on one asio context, served either by the caller of
 * run() or by the thread from startThread(). The serving thread's id is recorded, and sync() uses
 * it to tell whether it may wait. Repeating timers and watches start their next wait only after
 * the handler has returned, so calls of one handler do not overlap. Their pending waits share a
 * State that outlives the owning object, and a cancelled flag in it stops later calls.
 */
#include "platform/EventLoop.hpp"

#include <unistd.h>

#include <asio/dispatch.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <future>

#include "platform/detail/AsioQueue.hpp"

namespace tunelark::platform {

EventQueue::EventQueue(std::string name) : impl_(std::make_shared<Impl>()) {
  impl_->name = std::move(name);
}

EventQueue::~EventQueue() {
  stop();
  if (impl_->thread.joinable()) {
    // The last owner may let go inside a task of this queue; a thread cannot join itself, so it is
    // detached.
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
  // Captures impl_ and not this, so a detached thread still has its context after the queue object
  // is gone.
  impl_->thread = std::thread([impl = impl_] {
    impl->servingThread = std::this_thread::get_id();
    impl->context.run();
  });
}

void EventQueue::run() {
  impl_->servingThread = std::this_thread::get_id();
  impl_->context.run();
  // Once run() returns, isCurrent() must be false on this thread too.
  impl_->servingThread = std::thread::id{};
}

void EventQueue::stop() {
  impl_->work.reset();
  impl_->context.stop();
}

// Posting never runs the task inside this call, even on the queue's own thread.
void EventQueue::async(Task task) {
  asio::post(impl_->context, std::move(task));
}

void EventQueue::after(Duration delay, Task task) {
  auto timer = std::make_shared<asio::steady_timer>(impl_->context, delay);
  // The handler holds the timer, as destroying it would abort the wait.
  timer->async_wait([timer, task = std::move(task)](const std::error_code& error) {
    if (!error) task();
  });
}

// Runs the task in place on the queue's own thread, where waiting would deadlock. From another
// thread it blocks until the task is done, so the queue must be served meanwhile; that wait is
// also what lets the closure capture locals by reference.
void EventQueue::sync(const Task& task) {
  if (isCurrent()) {
    task();
    return;
  }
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

struct RepeatingTimer::State {
  asio::steady_timer timer;
  Duration interval;
  Task handler;
  std::atomic<bool> cancelled{false};
  explicit State(asio::io_context& context) : timer(context) {}
};

namespace {

void scheduleTick(const std::shared_ptr<RepeatingTimer::State>& state);

}  // namespace

// The leeway has no effect here: ticks aim at the exact expiry.
RepeatingTimer::RepeatingTimer(EventQueue& queue, Duration first, Duration interval,
                               Duration /*leeway*/, Task handler)
    : state_(std::make_shared<State>(queue.impl().context)) {
  state_->interval = interval;
  state_->handler = std::move(handler);
  state_->timer.expires_after(first);
  // The timer object is touched only on its queue's thread.
  asio::dispatch(queue.impl().context, [state = state_] { scheduleTick(state); });
}

RepeatingTimer::~RepeatingTimer() {
  cancel();
}

void RepeatingTimer::cancel() {
  // The flag stops a tick whose completion is already queued, which the timer's own cancel can no
  // longer abort.
  state_->cancelled = true;
  asio::post(state_->timer.get_executor(), [state = state_] { state->timer.cancel(); });
}

namespace {

void scheduleTick(const std::shared_ptr<RepeatingTimer::State>& state) {
  if (state->cancelled) return;
  state->timer.async_wait([state](const std::error_code& error) {
    if (error || state->cancelled) return;
    state->handler();
    // Counts from the planned expiry, not from now, so handler time adds no drift. Missed ticks
    // are skipped: with expiry 100, interval 10 and the handler done at 125, the next is 130. The
    // interval must be above zero for the loop to end.
    auto next = state->timer.expiry() + state->interval;
    const auto now = asio::steady_timer::clock_type::now();
    while (next <= now) next += state->interval;
    state->timer.expires_at(next);
    scheduleTick(state);
  });
}

}  // namespace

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

// Waits for readiness only and reads nothing: taking the data is up to onReadable.
void awaitReadable(const std::shared_ptr<ReadableWatch::State>& state) {
  state->descriptor.async_wait(asio::posix::stream_descriptor::wait_read,
                               [state](const std::error_code& error) {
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

// Returns before the wait is aborted; that happens in the posted step on the queue's thread.
void ReadableWatch::cancel() {
  if (state_->cancelled.exchange(true)) return;
  asio::post(state_->descriptor.get_executor(), [state = state_] {
    std::error_code ignored;
    state->descriptor.cancel(ignored);
  });
}

void parkForever() {
  // pause() returns after each handled signal, hence the loop.
  for (;;) pause();
}

}  // namespace tunelark::platform
