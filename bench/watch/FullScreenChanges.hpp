// The measuring loop the watch-mode benchmarks share: full-screen changes made one after
// another, each timed to its "F" record on the standard output of `tunelark-helper watch`.
#pragma once

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bench/watch/Figures.hpp"
#include "support/Run.hpp"

namespace tunelark::bench {

// The "F" record of a window full screen on a `width` x `height` main display.
inline std::string fullScreenRecord(int width, int height) {
  return "F\x1f"
         "0\x1f"
         "0\x1f" +
         std::to_string(width) + "\x1f" + std::to_string(height);
}

struct ChangeDelays {
  Figures fromStart;  // the change begun -> its record
  Figures fromExit;   // the change made -> its record
  Figures tool;       // the change begun -> made
  // Each change's beginning and record on the wall clock, which other programs' logs use.
  std::vector<
      std::pair<std::chrono::system_clock::time_point, std::chrono::system_clock::time_point>>
      wallTimes;
};

// Waits for watch mode's two opening lines; false with a note when they do not come.
inline bool watchStarted(test::Child& watch, const char* what) {
  using namespace std::chrono_literals;
  if (watch.readLines(2, 5s).size() == 2) return true;
  std::fprintf(stderr, "%s: watch mode did not start\n", what);
  return false;
}

// Makes `changes` changes, on and off in turn, with `change(on)` (false when it failed, with
// its own note), and times each to its record on `watch`: `full` when on, "F" when off. False
// when a change failed, or with a note when its record did not come within 3 s.
inline bool timeChanges(const char* what, test::Child& watch, int changes, const std::string& full,
                        ChangeDelays& delays, const std::function<bool(bool)>& change) {
  using namespace std::chrono_literals;
  using Clock = std::chrono::steady_clock;
  for (int i = 0; i < changes; ++i) {
    const bool on = i % 2 == 0;
    const auto wallStart = std::chrono::system_clock::now();
    const auto start = Clock::now();
    if (!change(on)) return false;
    const auto made = Clock::now();
    const auto lines = watch.readLines(1, 3s);
    const auto seen = Clock::now();
    const auto wallSeen = std::chrono::system_clock::now();
    if (lines.empty() || lines[0] != (on ? full : "F")) {
      std::fprintf(stderr, "%s: change %d: no matching record\n", what, i);
      return false;
    }
    delays.fromStart.add(ms(seen - start));
    delays.fromExit.add(ms(seen - made));
    delays.tool.add(ms(made - start));
    delays.wallTimes.emplace_back(wallStart, wallSeen);
    // Apart from the timer's ticks, so that no change merges with another.
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

}  // namespace tunelark::bench
