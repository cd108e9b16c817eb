// The adapter's event loop: an RAII wrapper of sd-event with one-shot timers and
// descriptor watches. Single-threaded: every call and every handler runs on the thread
// that calls run(), except wake(), which any thread may call.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

typedef struct sd_event sd_event;
typedef struct sd_event_source sd_event_source;

namespace tunelark::adapter::bus {

// One timer or watch; dropping it cancels it. An empty Source stands for one that could
// not be made.
class Source {
 public:
  Source() = default;
  explicit Source(sd_event_source* source) : source_(source) {}
  ~Source();
  Source(Source&& other) noexcept : source_(other.source_) { other.source_ = nullptr; }
  Source& operator=(Source&& other) noexcept;
  explicit operator bool() const { return source_ != nullptr; }

 private:
  sd_event_source* source_ = nullptr;
};

class Loop {
 public:
  using Clock = std::chrono::steady_clock;

  // Nothing, with `why` set, when sd-event cannot be set up.
  static std::unique_ptr<Loop> create(std::string& why);
  ~Loop();
  Loop(const Loop&) = delete;
  Loop& operator=(const Loop&) = delete;

  // Calls `handler` once at `at` (monotonic clock).
  Source timerAt(Clock::time_point at, std::function<void()> handler);
  // Calls `handler` with the epoll events each time `fd` reports one of `events`; error
  // and hang-up are always reported. Empty when the descriptor cannot be watched (a
  // regular file, for instance).
  Source watch(int fd, std::uint32_t events, std::function<void(std::uint32_t)> handler);
  // Calls `handler` on the loop after any thread called wake().
  void onWake(std::function<void()> handler);
  void wake();

  // Runs until exit(); gives its code.
  int run();
  void exit(int code);

 private:
  Loop() = default;
  sd_event* event_ = nullptr;
  int wakeFd_ = -1;
  Source wakeSource_;
};

}  // namespace tunelark::adapter::bus
