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
#include "bench/watch/FullScreenChanges.hpp"
#include "support/HelperCopy.hpp"
#include "support/XServer.hpp"

namespace {

using namespace std::chrono_literals;
using tunelark::test::Child;
using tunelark::test::HelperCopy;
using tunelark::test::TestWindow;
using tunelark::test::XServer;
using namespace tunelark::bench;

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
  const char* what = "X11 (Xvfb, openbox, wmctrl)";
  ChangeDelays delays;
  const bool timed =
      watchStarted(watch, what) &&
      timeChanges(what, watch, changes, fullScreenRecord(1280, 800), delays, [&](bool on) {
        if (server.run({"wmctrl", "-i", "-r", window.idText(), "-b",
                        on ? "add,fullscreen" : "remove,fullscreen"})) {
          return true;
        }
        std::fprintf(stderr, "wmctrl failed\n");
        return false;
      });
  if (!timed) return 1;

  std::printf("full-screen change to \"F\" record through watch mode, %d changes:\n", changes);
  delays.fromStart.print("wmctrl start -> \"F\" record");
  delays.fromExit.print("wmctrl exit -> \"F\" record");
  delays.tool.print("floor: wmctrl start -> wmctrl exit");
  std::printf("watch mode memory after the run: %s, %s\n", statusLine(watch.pid(), "VmHWM").c_str(),
              statusLine(watch.pid(), "VmRSS").c_str());
  watch.closeInput();
  watch.wait(3s);
  return 0;
}
