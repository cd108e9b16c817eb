// Watch mode end to end on a private headless KWin: the delay from a GTK window's full-screen
// request to its "F" record on the standard output of `tunelark-helper watch`, over 20
// changes, for a native Wayland window; beside the time the window takes to send its request
// (measured in the same run). The helper learns the windows through its KWin script. Compare
// with bench_watch_gnome (the same window on GNOME Shell) and bench_wayland_fullscreen.
//
// usage: bench_watch_kwin [CHANGES]
#include <cstdio>
#include <filesystem>
#include <string>

#include "bench/watch/FullScreenChanges.hpp"
#include "support/HelperCopy.hpp"
#include "support/KWin.hpp"
#include "support/Nobody.hpp"

namespace {

using namespace tunelark::bench;
using namespace std::chrono_literals;
using tunelark::test::asNobody;
using tunelark::test::Child;
using tunelark::test::HelperCopy;
using tunelark::test::KWin;
using tunelark::test::TempFolder;

// The test window of the GNOME Shell tests (tests/fixtures/fullscreen-window.js), run as
// KWin's user on its Wayland display.
class KWinWindow {
 public:
  explicit KWinWindow(const KWin& kwin) {
    const auto script = folder_.path() / "fullscreen-window.js";
    std::filesystem::copy_file(
        tunelark::test::kSourceDir / "tests" / "fixtures" / "fullscreen-window.js", script);
    tunelark::test::giveToNobody(folder_.path());
    auto env = kwin.environment();
    env["GDK_BACKEND"] = "wayland";
    // No accessibility bus: GTK would wait for one on KWin's bare session bus.
    env["NO_AT_BRIDGE"] = "1";
    child_ = std::make_unique<Child>(asNobody({"gjs", script.string()}), env);
    const auto lines = child_->readLines(1, 20s);
    shown_ = !lines.empty() && lines[0] == "shown";
  }
  ~KWinWindow() { child_->write("quit\n"); }

  bool shown() const { return shown_; }
  std::string errors() { return child_->drainErr(); }
  // Asks for full screen or leaves it; true once the request went out.
  bool fullScreen(bool on) {
    child_->write(on ? "full\n" : "normal\n");
    const auto lines = child_->readLines(1, 5s);
    return !lines.empty() && lines[0] == "ok";
  }

 private:
  TempFolder folder_;
  std::unique_ptr<Child> child_;
  bool shown_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  const int changes = argc > 1 ? std::stoi(argv[1]) : 20;
  KWin kwin;
  if (!kwin.started()) {
    std::fprintf(stderr, "no KWin: %s\n", kwin.why().c_str());
    return 1;
  }
  KWinWindow window(kwin);
  if (!window.shown()) {
    std::fprintf(stderr, "the window was never shown: %s\n", window.errors().c_str());
    return 1;
  }
  HelperCopy helper;
  helper.play({"hold"});
  tunelark::test::giveToNobody(helper.folder());
  Child watch(asNobody(helper.command({"watch"})), helper.environment(kwin.environment()));
  const std::string what = "KWin (" + kwin.version() + "), Wayland window";
  if (!watchStarted(watch, what.c_str())) return 1;
  ChangeDelays delays;
  const bool timed =
      timeChanges(what.c_str(), watch, changes, fullScreenRecord(1280, 720), delays, [&](bool on) {
        if (window.fullScreen(on)) return true;
        std::fprintf(stderr, "the window did not take the request\n");
        return false;
      });
  if (!timed) return 1;
  std::printf("%s, %d changes:\n", what.c_str(), changes);
  delays.fromStart.print("full-screen request -> \"F\" record");
  delays.tool.print("floor: full-screen request -> sent by the window");
  return 0;
}
