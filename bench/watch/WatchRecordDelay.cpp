// Watch mode end to end on a private Xvfb with openbox: the delay from a full-screen change
// made with wmctrl to its "F" record on the standard output of `tunelark-helper watch`, over
// 20 changes, beside the time wmctrl itself takes (measured in the same run); then the peak
// resident memory of watch mode (VmHWM), read before its input is closed.
//
// usage: bench_watch_fullscreen [CHANGES]
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/ProcStatus.hpp"
#include "bench/watch/Figures.hpp"
#include "support/HelperCopy.hpp"
#include "support/XServer.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using tunelark::test::Child;
using tunelark::test::HelperCopy;
using tunelark::test::TestWindow;
using tunelark::test::XServer;

using tunelark::bench::Figures;
using tunelark::bench::ms;

using tunelark::bench::statusLine;

}  // namespace

int main(int argc, char** argv) {
  const int changes = argc > 1 ? std::stoi(argv[1]) : 20;
  XServer server;
  if (!server.started()) {
    std::fprintf(stderr, "no X server: %s\n", server.why().c_str());
    return 1;
  }
  TestWindow window(server, "Bench");
  if (!tunelark::test::waitFor(
          [&] { return tunelark::test::activeWindowOf(server.display()) == window.id(); })) {
    std::fprintf(stderr, "the window was never activated\n");
    return 1;
  }
  // A copy of the helper with the fake adapter running beside it, as in real use.
  HelperCopy helper;
  helper.play({"hold"});
  Child watch(helper.command({"watch"}), helper.environment(server.environment()));
  if (watch.readLines(2, 5s).size() != 2) {
    std::fprintf(stderr, "watch mode did not start\n");
    return 1;
  }

  const std::string full =
      "F\x1f"
      "0\x1f"
      "0\x1f"
      "1280\x1f"
      "800";
  Figures fromStart, fromExit, tool;
  for (int i = 0; i < changes; ++i) {
    const bool on = i % 2 == 0;
    const auto start = Clock::now();
    if (!server.run({"wmctrl", "-i", "-r", window.idText(), "-b",
                     on ? "add,fullscreen" : "remove,fullscreen"})) {
      std::fprintf(stderr, "wmctrl failed\n");
      return 1;
    }
    const auto exited = Clock::now();
    const auto lines = watch.readLines(1, 3s);
    const auto seen = Clock::now();
    if (lines.empty() || lines[0] != (on ? full : "F")) {
      std::fprintf(stderr, "change %d: no matching record\n", i);
      return 1;
    }
    fromStart.add(ms(seen - start));
    fromExit.add(ms(seen - exited));
    tool.add(ms(exited - start));
    // Apart from the timer's ticks, so that no change merges with another.
    std::this_thread::sleep_for(50ms);
  }

  std::printf("full-screen change to \"F\" record through watch mode, %d changes:\n", changes);
  fromStart.print("wmctrl start -> \"F\" record");
  fromExit.print("wmctrl exit -> \"F\" record");
  tool.print("floor: wmctrl start -> wmctrl exit");
  std::printf("watch mode memory after the run: %s, %s\n", statusLine(watch.pid(), "VmHWM").c_str(),
              statusLine(watch.pid(), "VmRSS").c_str());
  watch.closeInput();
  watch.wait(3s);
  return 0;
}
