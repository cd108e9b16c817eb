// Watch mode end to end on a private headless GNOME Shell with the project's extension: the
// delay from a GTK window's full-screen request to its "F" record on the standard output of
// `tunelark-helper watch`, over 20 changes, for a native Wayland window and an X11 one through
// Xwayland; beside the time the window takes to send its request (measured in the same run).
// Compare with bench_watch_fullscreen, the same on Xvfb with openbox.
//
// With --timeline, dbus-monitor on the Shell's bus splits each change into the Shell's part
// and the helper's (see ExtensionTimeline.hpp).
//
// usage: bench_watch_gnome [CHANGES] [--timeline]
#include <cstdio>
#include <string>

#include "bench/watch/ExtensionTimeline.hpp"
#include "bench/watch/FullScreenChanges.hpp"
#include "support/GnomeShell.hpp"
#include "support/HelperCopy.hpp"
#include "support/Nobody.hpp"

namespace {

using namespace tunelark::bench;
using tunelark::test::Child;
using tunelark::test::GnomeShell;
using tunelark::test::HelperCopy;
using tunelark::test::ShellWindow;

bool measure(const GnomeShell& shell, bool x11, int changes, bool timeline) {
  ShellWindow window(shell, x11);
  if (!window.shown()) {
    std::fprintf(stderr, "the window was never shown\n");
    return false;
  }
  std::unique_ptr<ExtensionTimeline> bus;
  if (timeline) bus = std::make_unique<ExtensionTimeline>(shell.asUser({}));
  HelperCopy helper;
  helper.play({"hold"});
  tunelark::test::giveToNobody(helper.folder());
  Child watch(shell.asUser(helper.command({"watch"}), helper.environment(shell.environment())));
  // "GNOME Shell 48.4" as the installed Shell says.
  auto version = tunelark::test::runToEnd({"gnome-shell", "--version"}).out;
  while (!version.empty() && version.back() == '\n') version.pop_back();
  const std::string label = (version.empty() ? "GNOME Shell" : version) +
                            (x11 ? ", Xwayland window" : ", Wayland window");
  const char* what = label.c_str();
  if (!watchStarted(watch, what)) return false;
  ChangeDelays delays;
  const bool timed =
      timeChanges(what, watch, changes, fullScreenRecord(1280, 720), delays, [&](bool on) {
        if (window.fullScreen(on)) return true;
        std::fprintf(stderr, "the window did not take the request\n");
        return false;
      });
  if (!timed) return false;
  std::printf("%s, %d changes:\n", what, changes);
  delays.fromStart.print("full-screen request -> \"F\" record");
  delays.tool.print("floor: full-screen request -> sent by the window");
  if (bus) bus->print(delays);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  int changes = 20;
  bool timeline = false;
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--timeline") {
      timeline = true;
    } else {
      changes = std::stoi(argv[i]);
    }
  }
  GnomeShell shell({.extension = true, .xwayland = true});
  if (!shell.started()) {
    std::fprintf(stderr, "no GNOME Shell: %s\n", shell.why().c_str());
    return 1;
  }
  return measure(shell, false, changes, timeline) && measure(shell, true, changes, timeline) ? 0
                                                                                             : 1;
}
