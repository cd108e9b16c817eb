// Serial task queues, timers and readability watches on standalone Asio.
//
// An EventQueue runs its tasks one at a time, in submission order, on one thread: either a
// thread of its own (startThread(), a serial queue) or the thread that calls run() (the
// main run loop of watch mode). Tasks submitted from any thread are safe. Destroying a
// queue stops it and joins its own thread; tasks not yet run are dropped.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace tunelark::platform {

using Task = std::function<void()>;
using Duration = std::chrono::steady_clock::duration;

class EventQueue {
 public:
  explicit EventQueue(std::string name);
  ~EventQueue();
  EventQueue(const EventQueue&) = delete;
  EventQueue& operator=(const EventQueue&) = delete;

  const std::string& name() const;

  // Serves the queue on a new thread of its own. Call once, before run() is ever called.
  void startThread();
  // Serves the queue on the calling thread until stop(); returns after it.
  void run();
  // Ends run() or the own thread after the task that is running; pending tasks are dropped.
  void stop();

  // Runs `task` on the queue later.
  void async(Task task);
  // Runs `task` on the queue after `delay`.
  void after(Duration delay, Task task);
  // Runs `task` on the queue and waits for it; runs it at once when called on the queue's
  // own thread, so a task may call sync() on its own queue without deadlock.
  void sync(const Task& task);
  // True on the thread that serves the queue.
  bool isCurrent() const;

  struct Impl;
  // For platform/ only: the Asio context behind the queue.
  Impl& impl() { return *impl_; }

 private:
  std::shared_ptr<Impl> impl_;
};

// Calls `handler` on `queue` first after `first`, then every `interval` (> 0), until
// cancelled or destroyed; times are on the steady clock. Missed ticks are not made up: a
// late tick (the queue was busy) is one call, followed by the next one on the original
// grid. `leeway` is the lateness the caller accepts; the timer fires as soon as it can,
// so it only documents intent. Each tick costs its queue one wake-up and one read of a
// periodic timer descriptor; nothing is rearmed by hand. Throws std::system_error when
// the descriptor cannot be made. Destroying the timer from a thread other than the
// queue's lets a tick that already started finish; the queue must outlive the timer.
class RepeatingTimer {
 public:
  RepeatingTimer(EventQueue& queue, Duration first, Duration interval, Duration leeway,
                 Task handler);
  ~RepeatingTimer();
  RepeatingTimer(const RepeatingTimer&) = delete;
  RepeatingTimer& operator=(const RepeatingTimer&) = delete;
  void cancel();

  struct State;

 private:
  std::shared_ptr<State> state_;
};

// Calls `onReadable` on `queue` each time `fd` can be read without blocking (data, end of
// file or an error), until cancelled or destroyed. The handler must read what is there,
// or the watch fires again at once. The descriptor stays the caller's and must outlive
// the watch.
class ReadableWatch {
 public:
  ReadableWatch(EventQueue& queue, int fd, Task onReadable);
  ~ReadableWatch();
  ReadableWatch(const ReadableWatch&) = delete;
  ReadableWatch& operator=(const ReadableWatch&) = delete;
  void cancel();

  struct State;

 private:
  std::shared_ptr<State> state_;
};

// Parks the calling thread for good, as a process whose work all runs on other queues
// does with its main thread.
[[noreturn]] void parkForever();

}  // namespace tunelark::platform
