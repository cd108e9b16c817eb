// Side-by-side figures for the now-playing adapter on a private session bus with mpv:
//  1. latency: over N play-pause toggles made with playerctl, the delay until the adapter's
//     stream line that reports the change and until `tunelark-helper watch` (with the
//     adapter beside it) sends its "N" record, beside the delay until `playerctl --follow
//     status` prints it, all measured from the same moment in the same run;
//  2. CPU over S seconds while the player is paused: the adapter process alone, and watch
//     mode together with its adapter child, beside `playerctl --follow status`.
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
  if (text.empty()) return 0;  // gone
  // Fields after the command name, which is in parentheses and may hold spaces.
  std::istringstream rest(text.substr(text.rfind(')') + 2));
  std::vector<std::string> fields{std::istream_iterator<std::string>(rest), {}};
  // state is field 3 of the whole line, so utime (14) and stime (15) are at 11 and 12 here.
  const double ticks = std::stod(fields.at(11)) + std::stod(fields.at(12));
  return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// CPU seconds of `pid` and its children, and the pids counted.
double treeCpuSeconds(pid_t pid, std::vector<pid_t>& counted) {
  counted = childrenOf(pid);
  double total = cpuSeconds(pid);
  for (const pid_t child : counted) total += cpuSeconds(child);
  return total;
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
  // Watch mode as the app runs it, kept off this machine's own runtime folder and display.
  auto helperEnv = bus->environment();
  helperEnv["XDG_RUNTIME_DIR"] = folder.path().string();
  helperEnv["DISPLAY"] = std::nullopt;
  helperEnv["WAYLAND_DISPLAY"] = std::nullopt;
  Child helper({kHelper.string(), "watch"}, helperEnv);
  // The status field of the helper's next "N" record, and when it came.
  const auto nextStatus = [&](Clock::time_point start, std::string& status) {
    for (;;) {
      std::string line;
      const double ms = lineAfter(helper, start, &line);
      if (ms < 0) return ms;
      const auto f = fields(line);
      if (f.size() == 9 && f[0] == "N") {
        status = f[2];
        return ms;
      }
    }
  };
  std::string status;
  if (adapter.readLines(1, 5s).empty() || follow.readLines(1, 5s).empty() ||
      nextStatus(Clock::now(), status) < 0 || status != "Playing") {
    std::fprintf(stderr, "the adapter, the helper or playerctl did not start\n");
    return 1;
  }
  std::this_thread::sleep_for(300ms);

  std::vector<double> adapterMs, helperMs, playerctlMs;
  for (int i = 0; i < toggles; ++i) {
    const auto start = Clock::now();
    const std::string expected = i % 2 == 0 ? "Paused" : "Playing";
    auto fromHelper = std::async(std::launch::async, [&] {
      std::string got;
      for (;;) {
        const double ms = nextStatus(start, got);
        if (ms < 0 || got == expected) return ms;
      }
    });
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
    const double h = fromHelper.get();
    const double p = fromPlayerctl.get();
    if (a < 0 || h < 0 || p < 0) {
      std::fprintf(stderr, "toggle %d: no report (adapter %.1f, helper %.1f, playerctl %.1f)\n", i,
                   a, h, p);
      return 1;
    }
    adapterMs.push_back(a);
    helperMs.push_back(h);
    playerctlMs.push_back(p);
    std::printf("toggle %2d: adapter %6.1f ms, helper N %6.1f ms, playerctl --follow %6.1f ms\n",
                i + 1, a, h, p);
    std::this_thread::sleep_for(250ms);
  }
  const auto fa = figures(adapterMs);
  const auto fh = figures(helperMs);
  const auto fp = figures(playerctlMs);
  std::printf("\nlatency over %d toggles (ms)      median    p90    max\n", toggles);
  std::printf("  adapter stream line (--debounce=60) %6.1f %6.1f %6.1f\n", fa.median, fa.p90,
              fa.max);
  std::printf("  helper watch \"N\" record            %6.1f %6.1f %6.1f\n", fh.median, fh.p90,
              fh.max);
  std::printf("  playerctl --follow status           %6.1f %6.1f %6.1f\n", fp.median, fp.p90,
              fp.max);
  std::printf("  adapter median - playerctl median   %6.1f\n", fa.median - fp.median);
  std::printf("  helper median - playerctl median    %6.1f  (target under 80)\n",
              fh.median - fp.median);

  // The player ends paused for the CPU window.
  if (runToEnd({"playerctl", "-p", mpv->identity(), "status"}, {}, bus->environment()).out !=
      "Paused\n") {
    runToEnd({"playerctl", "-p", mpv->identity(), "pause"}, {}, bus->environment());
  }
  std::this_thread::sleep_for(500ms);
  std::vector<pid_t> watchBefore, watchAfter;
  const double before = cpuSeconds(adapter.pid());
  const double watchStart = treeCpuSeconds(helper.pid(), watchBefore);
  const double followBefore = cpuSeconds(follow.pid());
  const double mpvBefore = cpuSeconds(mpv->pid());
  std::this_thread::sleep_for(std::chrono::seconds(cpuWindow));
  const double used = cpuSeconds(adapter.pid()) - before;
  const double watchUsed = treeCpuSeconds(helper.pid(), watchAfter) - watchStart;
  const double followUsed = cpuSeconds(follow.pid()) - followBefore;
  const double mpvUsed = cpuSeconds(mpv->pid()) - mpvBefore;
  const auto percent = [&](double seconds) { return 100.0 * seconds / cpuWindow; };
  std::printf("\nCPU over %d s with the player paused (%% of one core):\n", cpuWindow);
  std::printf("  watch mode and its adapter  %.3f %% (%.3f s; target under 0.5 %%)\n",
              percent(watchUsed), watchUsed);
  std::printf("  adapter stream alone        %.3f %% (%.3f s)\n", percent(used), used);
  std::printf("  playerctl --follow status   %.3f %% (%.3f s)\n", percent(followUsed), followUsed);
  std::printf("  mpv itself                  %.3f %%\n", percent(mpvUsed));
  std::printf("  (resolution: one clock tick of %.0f ms is %.3f %% over the window)\n",
              1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK)),
              percent(1.0 / static_cast<double>(sysconf(_SC_CLK_TCK))));
  if (watchBefore != watchAfter || watchBefore.size() != 1) {
    std::printf(
        "  (the helper's children changed or were not one adapter: %zu before, %zu after)\n",
        watchBefore.size(), watchAfter.size());
  }
  return 0;
}
