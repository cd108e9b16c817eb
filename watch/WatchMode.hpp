// Watch mode: now-playing and full-screen records, and answers to the parent's requests.
//
// Threads:
// - main: serves mainLoop_ ("tunelark.main"): the "H" record, the adapter's "stream" run
//   and its restart 3 s after each exit, the full-screen check (at start, every 1 s and on
//   each desktop change) with its "F" records.
// - requests: serveRequests() blocked on standard input, one request at a time: the
//   "R"/"E" block, the "P" line, the "send" runs of "ctl". Detached; its end of input
//   ends the process.
// - "tunelark.pipes" and "tunelark.reaper" (platform/system/ChildProcess): the adapter's output
//   and error lines, NowPlaying::take() with its "N" and "L" records; the exits of runs.
// - the desktop's own connection threads, where it has any; they only post to main.
// Locks:
// - outputLock (process/Process.hpp): one line or answer block on standard output.
// - NowPlaying's `lock_`: the now-playing state; its coverLock_ orders after it.
// No code holds outputLock together with either of them.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "platform/desktop/Desktop.hpp"
#include "platform/system/EventLoop.hpp"
#include "watch/FrontWatch.hpp"

namespace tunelark {

class NowPlaying;

// Owns every long-lived object of watch mode; made once on the main thread and kept until
// the process ends.
class WatchMode {
 public:
  // `pid` is the watched process, whose own windows never count as full screen (0 for
  // none); it becomes `tunelark` here, before any other thread starts.
  explicit WatchMode(std::int32_t pid);
  WatchMode(const WatchMode&) = delete;
  WatchMode& operator=(const WatchMode&) = delete;

  // Greets the parent, follows the now-playing adapter, starts the requests thread,
  // watches the application in front and serves the main loop. Never returns: the process
  // ends with status 0 when standard input ends or standard output can no longer be
  // written.
  [[noreturn]] void run();

 private:
  std::int32_t pid_;
  platform::EventQueue mainLoop_{"tunelark.main"};
  std::shared_ptr<NowPlaying> nowPlaying_;
  std::unique_ptr<platform::Desktop> desktop_;
  std::optional<FrontWatch> front_;
  std::optional<platform::RepeatingTimer> checkTimer_;
};

// WatchMode(pid).run().
[[noreturn]] void runWatch(std::int32_t pid);

}  // namespace tunelark
