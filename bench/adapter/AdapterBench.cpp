// Side-by-side figures for the now-playing adapter on a private session bus with mpv:
//  1. latency: over N play-pause toggles made with playerctl, the delay until the adapter's
//     stream line that reports the change, beside the delay until `playerctl --follow
//     status` prints it, both measured from the same moment in the same run;
//  2. CPU: the adapter process's CPU time over S seconds while the player is paused.
// Usage: bench_adapter [--toggles=N] [--cpu-seconds=S]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <future>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/Adapter.hpp"
#include "support/Players.hpp"
#include "support/SessionBus.hpp"

namespace {

using namespace std::chrono_literals;
using namespace tunelark::test;
using Clock = std::chrono::steady_clock;

struct Figures {
  double median, p90, max;
};

Figures figures(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const auto at = [&](double q) {
    return values[static_cast<std::size_t>(q * static_cast<double>(values.size() - 1) + 0.5)];
  };
  return {at(0.5), at(0.9), values.back()};
}

// utime + stime of `pid` in seconds.
double cpuSeconds(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), {});
  // Fields after the command name, which is in parentheses and may hold spaces.
  std::istringstream rest(text.substr(text.rfind(')') + 2));
  std::vector<std::string> fields{std::istream_iterator<std::string>(rest), {}};
  // state is field 3 of the whole line, so utime (14) and stime (15) are at 11 and 12 here.
  const double ticks = std::stod(fields.at(11)) + std::stod(fields.at(12));
  return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

int option(int argc, char** argv, const std::string& name, int fallback) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.rfind(name + "=", 0) == 0) return std::stoi(arg.substr(name.size() + 1));
  }
  return fallback;
}

// Waits for the next line of `child` and gives the milliseconds from `start`, or -1.
double lineAfter(Child& child, Clock::time_point start, std::string* line = nullptr) {
  const auto lines = child.readLines(1, 3s);
  const auto at = Clock::now();
  if (lines.empty()) return -1;
  if (line) *line = lines[0];
  return std::chrono::duration<double, std::milli>(at - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  const int toggles = option(argc, argv, "--toggles", 20);
  const int cpuWindow = option(argc, argv, "--cpu-seconds", 60);

  std::string why;
  auto bus = SessionBus::start(why);
  TempFolder folder;
  const auto song =
      bus ? makeSong(folder.path(), "bench", {"Bench", "Bencher", "Benches"}, 600, why)
          : std::nullopt;
  auto mpv = song ? Mpv::start(*bus, *song, why) : nullptr;
  if (!mpv) {
    std::fprintf(stderr, "cannot set up: %s\n", why.c_str());
    return 1;
  }
  AdapterFramework framework;
  Child adapter(adapterCommand(framework, {"stream", "--micros", "--debounce=60"}),
                bus->environment());
  Child follow({"playerctl", "-p", mpv->identity(), "--follow", "status"}, bus->environment());
  if (adapter.readLines(1, 5s).empty() || follow.readLines(1, 5s).empty()) {
    std::fprintf(stderr, "the adapter or playerctl did not start\n");
    return 1;
  }
  std::this_thread::sleep_for(300ms);

  std::vector<double> adapterMs, playerctlMs;
  for (int i = 0; i < toggles; ++i) {
    const auto start = Clock::now();
    auto fromAdapter = std::async(std::launch::async, [&] {
      // Only a line that carries the playing flag reports the toggle.
      for (;;) {
        std::string line;
        const double ms = lineAfter(adapter, start, &line);
        if (ms < 0 || line.find("\"playing\"") != std::string::npos) return ms;
      }
    });
    auto fromPlayerctl = std::async(std::launch::async, [&] { return lineAfter(follow, start); });
    runToEnd({"playerctl", "-p", mpv->identity(), "play-pause"}, {}, bus->environment());
    const double a = fromAdapter.get();
    const double p = fromPlayerctl.get();
    if (a < 0 || p < 0) {
      std::fprintf(stderr, "toggle %d: no report (adapter %.1f, playerctl %.1f)\n", i, a, p);
      return 1;
    }
    adapterMs.push_back(a);
    playerctlMs.push_back(p);
    std::printf("toggle %2d: adapter %6.1f ms, playerctl --follow %6.1f ms\n", i + 1, a, p);
    std::this_thread::sleep_for(250ms);
  }
  const auto fa = figures(adapterMs);
  const auto fp = figures(playerctlMs);
  std::printf("\nlatency over %d toggles (ms)      median    p90    max\n", toggles);
  std::printf("  adapter stream line (--debounce=60) %6.1f %6.1f %6.1f\n", fa.median, fa.p90,
              fa.max);
  std::printf("  playerctl --follow status           %6.1f %6.1f %6.1f\n", fp.median, fp.p90,
              fp.max);
  std::printf("  adapter median - playerctl median   %6.1f\n", fa.median - fp.median);

  // The player ends paused for the CPU window.
  if (runToEnd({"playerctl", "-p", mpv->identity(), "status"}, {}, bus->environment()).out !=
      "Paused\n") {
    runToEnd({"playerctl", "-p", mpv->identity(), "pause"}, {}, bus->environment());
  }
  std::this_thread::sleep_for(500ms);
  const double before = cpuSeconds(adapter.pid());
  const double mpvBefore = cpuSeconds(mpv->pid());
  std::this_thread::sleep_for(std::chrono::seconds(cpuWindow));
  const double used = cpuSeconds(adapter.pid()) - before;
  const double mpvUsed = cpuSeconds(mpv->pid()) - mpvBefore;
  std::printf(
      "\nCPU over %d s with the player paused: adapter %.3f %% of one core (%.3f s);"
      " mpv itself %.3f %%\n",
      cpuWindow, 100.0 * used / cpuWindow, used, 100.0 * mpvUsed / cpuWindow);
  return 0;
}
