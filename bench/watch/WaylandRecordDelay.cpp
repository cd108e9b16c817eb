// Watch mode end to end on a Wayland session beside X11, in one run: the delay from a
// full-screen change to its "F" record on the standard output of `tunelark-helper watch`,
// over 20 changes each. Wayland: a private headless sway with foot, everything run as
// "nobody". X11: a private Xvfb with openbox. Each is changed twice over: by a request sent
// from here (sway's IPC "fullscreen" command; the EWMH full-screen request to the window
// manager), which is the delay the helper adds to the desktop's own, and through the
// command-line tool a user would run (swaymsg, wmctrl), printed beside the tool's own time.
//
// usage: bench_wayland_fullscreen [CHANGES]
#include <cstdio>
#include <functional>
#include <string>

#include "bench/watch/FullScreenChanges.hpp"
#include "platform/desktop/wayland/SwayIpc.hpp"
#include "support/HelperCopy.hpp"
#include "support/Sway.hpp"
#include "support/XServer.hpp"

namespace {

using namespace tunelark::bench;
using tunelark::test::Child;
using tunelark::test::HelperCopy;

// Times `changes` changes (`change(on)` makes one and says whether it was answered) and
// prints the delays to the record that shows each; false when a record was missing.
bool measure(const char* what, Child& watch, int changes, const std::string& full,
             const std::function<bool(bool)>& change) {
  ChangeDelays delays;
  if (!watchStarted(watch, what) || !timeChanges(what, watch, changes, full, delays, change)) {
    return false;
  }
  std::printf("%s, %d changes:\n", what, changes);
  delays.fromStart.print("  change asked -> \"F\" record");
  delays.fromExit.print("  change answered -> \"F\" record");
  delays.tool.print("  floor: change asked -> answered");
  return true;
}

// "sway 1.10" as the installed sway tells its version; "sway" when it does not.
std::string swayName() {
  const auto said = tunelark::test::runToEnd({"sway", "--version"}).out;
  const auto at = said.find("version ");
  if (at == std::string::npos) return "sway";
  const auto version = said.substr(at + 8, said.find_first_of(" \n", at + 8) - at - 8);
  return "sway " + version;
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
  const auto env = sway.environment();
  const auto ipc = tunelark::platform::wayland::SwayIpc::open(*env.at("SWAYSOCK"));
  if (!ipc) {
    std::fprintf(stderr, "sway's IPC socket does not answer\n");
    return false;
  }
  const std::string full = fullScreenRecord(1280, 720);
  const std::string name = swayName();
  const auto run = [&](const char* how, const std::function<bool(bool)>& change) {
    Child watch(tunelark::test::asNobody(helper.command({"watch"})), helper.environment(env));
    const std::string what = "Wayland (headless " + name + ", foot, " + how + ")";
    return measure(what.c_str(), watch, changes, full, change);
  };
  return run("IPC request",
             [&](bool on) {
               const auto reply = ipc->request(tunelark::platform::wayland::kSwayRunCommand,
                                               on ? "fullscreen enable" : "fullscreen disable");
               return reply && reply->find("true") != std::string::npos;
             }) &&
         run("swaymsg", [&](bool on) {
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
  const std::string full = fullScreenRecord(1280, 800);
  const auto run = [&](const char* what, const std::function<bool(bool)>& change) {
    Child watch(helper.command({"watch"}), helper.environment(server.environment()));
    return measure(what, watch, changes, full, change);
  };
  return run("X11 (Xvfb, openbox, EWMH request)",
             [&](bool on) { return window.setFullScreen(on); }) &&
         run("X11 (Xvfb, openbox, wmctrl)", [&](bool on) {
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
