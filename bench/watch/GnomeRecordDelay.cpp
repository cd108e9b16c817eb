// Watch mode end to end on a private headless GNOME Shell with the project's extension: the
// delay from a GTK window's full-screen request to its "F" record on the standard output of
// `tunelark-helper watch`, over 20 changes, for a native Wayland window and an X11 one through
// Xwayland; beside the time the window takes to send its request (measured in the same run).
// Compare with bench_watch_fullscreen, the same on Xvfb with openbox.
//
// usage: bench_watch_gnome [CHANGES]
#include <cstdio>
#include <string>
#include <thread>

#include "bench/watch/Figures.hpp"
#include "support/GnomeShell.hpp"
#include "support/Nobody.hpp"
#include "support/HelperCopy.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using tunelark::bench::Figures;
using tunelark::bench::ms;
using tunelark::test::Child;
using tunelark::test::GnomeShell;
using tunelark::test::HelperCopy;
using tunelark::test::ShellWindow;

bool measure(const GnomeShell& shell, bool x11, int changes) {
  ShellWindow window(shell, x11);
  if (!window.shown()) {
    std::fprintf(stderr, "the window was never shown\n");
    return false;
  }
  HelperCopy helper;
  helper.play({"hold"});
  tunelark::test::giveToNobody(helper.folder());
  Child watch(shell.asUser(helper.command({"watch"}), helper.environment(shell.environment())));
  if (watch.readLines(2, 5s).size() != 2) {
    std::fprintf(stderr, "watch mode did not start\n");
    return false;
  }
  const std::string full =
      "F\x1f"
      "0\x1f"
      "0\x1f"
      "1280\x1f"
      "720";
  Figures record, request;
  for (int i = 0; i < changes; ++i) {
    const bool on = i % 2 == 0;
    const auto start = Clock::now();
    if (!window.fullScreen(on)) {
      std::fprintf(stderr, "the window did not take the request\n");
      return false;
    }
    const auto sent = Clock::now();
    const auto lines = watch.readLines(1, 3s);
    const auto seen = Clock::now();
    if (lines.empty() || lines[0] != (on ? full : "F")) {
      std::fprintf(stderr, "change %d: no matching record\n", i);
      return false;
    }
    record.add(ms(seen - start));
    request.add(ms(sent - start));
    std::this_thread::sleep_for(50ms);
  }
  std::printf("GNOME Shell, %s window, %d changes:\n", x11 ? "Xwayland" : "Wayland", changes);
  record.print("full-screen request -> \"F\" record");
  request.print("floor: full-screen request -> sent by the window");
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const int changes = argc > 1 ? std::stoi(argv[1]) : 20;
  GnomeShell shell({.extension = true, .xwayland = true});
  if (!shell.started()) {
    std::fprintf(stderr, "no GNOME Shell: %s\n", shell.why().c_str());
    return 1;
  }
  return measure(shell, false, changes) && measure(shell, true, changes) ? 0 : 1;
}
