// Watch mode end to end on a Wayland session beside X11, in one run: the delay from a
// full-screen change to its "F" record on the standard output of `tunelark-helper watch`,
// over 20 changes each. Wayland: a private headless sway with foot, changed with swaymsg,
// everything run as "nobody". X11: a private Xvfb with openbox, changed with wmctrl. Each
// figure is printed beside the time its tool takes (measured in the same run).
//
// usage: bench_wayland_fullscreen [CHANGES]
#include <cstdio>
#include <functional>
#include <string>
#include <thread>

#include "bench/watch/Figures.hpp"
#include "support/HelperCopy.hpp"
#include "support/Sway.hpp"
#include "support/XServer.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using tunelark::bench::Figures;
using tunelark::bench::ms;
using tunelark::test::Child;
using tunelark::test::HelperCopy;

const std::string kSep = "\x1f";

// Runs `changes` changes (`change(on)` makes one and says whether its tool succeeded) and
// prints the delays to the record that shows each; false when a record was missing.
bool measure(const char* what, Child& watch, int changes, const std::string& full,
             const std::function<bool(bool)>& change) {
  if (watch.readLines(2, 5s).size() != 2) {
    std::fprintf(stderr, "%s: watch mode did not start\n", what);
    return false;
  }
  Figures fromStart, fromExit, tool;
  for (int i = 0; i < changes; ++i) {
    const bool on = i % 2 == 0;
    const auto start = Clock::now();
    if (!change(on)) return false;
    const auto exited = Clock::now();
    const auto lines = watch.readLines(1, 3s);
    if (lines.empty() || lines[0] != (on ? full : "F")) {
      std::fprintf(stderr, "%s: change %d: no matching record\n", what, i);
      return false;
    }
    fromStart.add(ms(Clock::now() - start));
    fromExit.add(ms(Clock::now() - exited));
    tool.add(ms(exited - start));
    // Apart from the timer's ticks, so that no change merges with another.
    std::this_thread::sleep_for(50ms);
  }
  std::printf("%s, %d changes:\n", what, changes);
  fromStart.print("  tool start -> \"F\" record");
  fromExit.print("  tool exit -> \"F\" record");
  tool.print("  floor: tool start -> tool exit");
  return true;
}

bool onSway(int changes) {
  tunelark::test::Sway sway;
  if (!sway.started() || !sway.launch("foot", "foot")) {
    std::fprintf(stderr, "no sway with foot: %s\n", sway.why().c_str());
    return false;
  }
  HelperCopy helper;
  helper.play({"hold"});
  tunelark::test::giveToNobody(helper.folder());
  Child watch(tunelark::test::asNobody(helper.command({"watch"})),
              helper.environment(sway.environment()));
  return measure("Wayland (headless sway 1.7, foot, swaymsg)", watch, changes,
                 "F" + kSep + "0" + kSep + "0" + kSep + "1280" + kSep + "720", [&](bool on) {
                   return sway.message({"fullscreen", on ? "enable" : "disable"});
                 });
}

bool onX11(int changes) {
  tunelark::test::XServer server;
  if (!server.started()) {
    std::fprintf(stderr, "no X server: %s\n", server.why().c_str());
    return false;
  }
  tunelark::test::TestWindow window(server, "Bench");
  if (!tunelark::test::waitFor(
          [&] { return tunelark::test::activeWindowOf(server.display()) == window.id(); })) {
    std::fprintf(stderr, "the window was never activated\n");
    return false;
  }
  HelperCopy helper;
  helper.play({"hold"});
  Child watch(helper.command({"watch"}), helper.environment(server.environment()));
  return measure("X11 (Xvfb, openbox, wmctrl)", watch, changes,
                 "F" + kSep + "0" + kSep + "0" + kSep + "1280" + kSep + "800", [&](bool on) {
                   return server.run({"wmctrl", "-i", "-r", window.idText(), "-b",
                                      on ? "add,fullscreen" : "remove,fullscreen"});
                 });
}

}  // namespace

int main(int argc, char** argv) {
  const int changes = argc > 1 ? std::stoi(argv[1]) : 20;
  std::printf("full-screen change to \"F\" record through watch mode:\n");
  const bool wayland = onSway(changes);
  const bool x11 = onX11(changes);
  return wayland && x11 ? 0 : 1;
}
