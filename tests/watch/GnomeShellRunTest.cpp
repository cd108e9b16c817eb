// Watch mode and the probe on a private headless GNOME Shell, run as the parent runs them:
// with the project's Shell extension the "F" records follow native Wayland windows and X11
// ones through Xwayland; without it the helper says so once and sees Xwayland windows only,
// as before.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "support/GnomeShell.hpp"
#include "support/HelperCopy.hpp"
#include "support/Nobody.hpp"
#include "support/XServer.hpp"

namespace tunelark {
namespace {

using namespace std::chrono_literals;
using test::Child;
using test::GnomeShell;
using test::GnomeShellOptions;
using test::HelperCopy;
using test::ShellWindow;

const std::string kSep = "\x1f";
const std::string kHello = "H" + kSep + "0.1.0";
const std::string kMonitor = "F" + kSep + "0" + kSep + "0" + kSep + "1280" + kSep + "720";
const std::string kMissingNote =
    "L" + kSep +
    "full-screen detection on GNOME needs the Shell extension tunelark-helper@tunelark";

// The helper as the Shell's user, on the Shell's session bus and displays.
class HelperOnShell {
 public:
  HelperOnShell(const GnomeShell& shell, const std::vector<std::string>& words) {
    // Watch mode keeps the fake adapter running; the probe waits for it to end.
    if (words.front() == "watch") helper_.play({"hold"});
    test::giveToNobody(helper_.folder());
    child_ = std::make_unique<Child>(
        shell.asUser(helper_.command(words), helper_.environment(shell.environment())));
  }
  Child& child() { return *child_; }
  // The next record within `limit`, "(nothing)" when none came.
  std::string next(std::chrono::milliseconds limit = 5s) {
    const auto lines = child_->readLines(1, limit);
    return lines.empty() ? "(nothing)" : lines[0];
  }

 private:
  HelperCopy helper_;
  std::unique_ptr<Child> child_;
};

// One Shell with the extension and Xwayland for the cases that leave it as they found it.
class GnomeShellRunTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { shell_ = new GnomeShell({.extension = true, .xwayland = true}); }
  static void TearDownTestSuite() {
    delete shell_;
    shell_ = nullptr;
  }
  void SetUp() override { TL_REQUIRE_GNOME(*shell_); }
  static GnomeShell* shell_;
};

GnomeShell* GnomeShellRunTest::shell_ = nullptr;

class WindowKindTest : public GnomeShellRunTest, public testing::WithParamInterface<bool> {};

TEST_P(WindowKindTest, FullScreenGivesTheMonitorAndLeavingGivesNone) {
  ShellWindow window(*shell_, GetParam());
  ASSERT_TRUE(window.shown());
  HelperOnShell helper(*shell_, {"watch"});
  EXPECT_EQ(helper.next(), kHello);
  EXPECT_EQ(helper.next(), "F");
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    ASSERT_TRUE(window.fullScreen(true));
    EXPECT_EQ(helper.next(3s), kMonitor);
    ASSERT_TRUE(window.fullScreen(false));
    EXPECT_EQ(helper.next(3s), "F");
  }
}

INSTANTIATE_TEST_SUITE_P(Clients, WindowKindTest, testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Xwayland" : "Wayland"; });

TEST_F(GnomeShellRunTest, WatchedProcessInFrontGivesNoMonitor) {
  ShellWindow window(*shell_);
  ASSERT_TRUE(window.shown());
  HelperOnShell helper(*shell_, {"watch", "--pid", std::to_string(window.pid())});
  ASSERT_EQ(helper.next(), kHello);
  ASSERT_EQ(helper.next(), "F");
  ASSERT_TRUE(window.fullScreen(true));
  // Past a tick of the timer: had the window counted, its record would come first.
  std::this_thread::sleep_for(1500ms);
  helper.child().write("read\n");
  EXPECT_EQ(helper.next(), "E");
}

TEST_F(GnomeShellRunTest, ProbeSaysTheExtensionAnswersAndWhatIsInFront) {
  ShellWindow window(*shell_);
  ASSERT_TRUE(window.shown());
  ASSERT_TRUE(window.fullScreen(true));
  // The window's "ok" means its request went out; the Shell applies it a little later, so
  // the report is taken again until it shows the change, for a few seconds at most.
  const std::string inFront = "in front: tunelark-test-window (full screen)\n";
  std::string report;
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  do {
    HelperOnShell helper(*shell_, {"probe"});
    report.clear();
    for (auto line = helper.next(); line != "(nothing)"; line = helper.next(2s)) {
      report += line + "\n";
    }
  } while (report.find(inFront) == std::string::npos &&
           std::chrono::steady_clock::now() < deadline);
  EXPECT_NE(report.find("GNOME Shell extension tunelark-helper@tunelark: answering\n"
                        "screen 0,0 1280x720 (main)\n"
                        "in front: tunelark-test-window (full screen)\n"),
            std::string::npos)
      << report;
}

TEST(GnomeShellWithoutExtensionRunTest, NotesTheMissingExtensionOnceAndSeesXwaylandOnly) {
  GnomeShell shell({.extension = false, .xwayland = true});
  TL_REQUIRE_GNOME(shell);
  ShellWindow window(shell);
  ASSERT_TRUE(window.shown());
  HelperOnShell watch(shell, {"watch"});
  EXPECT_EQ(watch.next(), kHello);
  EXPECT_EQ(watch.next(), kMissingNote);
  EXPECT_EQ(watch.next(), "F");
  ASSERT_TRUE(window.fullScreen(true));
  std::this_thread::sleep_for(1500ms);
  watch.child().write("read\n");
  // No second note, and no full-screen record: GNOME tells an ordinary client nothing.
  EXPECT_EQ(watch.next(), "E");

  HelperOnShell probe(shell, {"probe"});
  std::string report;
  for (auto line = probe.next(); line != "(nothing)"; line = probe.next(2s)) report += line + "\n";
  EXPECT_NE(report.find("GNOME Shell extension tunelark-helper@tunelark: not answering "
                        "(full-screen detection needs it)\n"
                        "screen 0,0 1280x720 (main)\nin front: nothing\n"),
            std::string::npos)
      << report;

  // As before the extension: X11 windows through Xwayland are seen.
  ShellWindow x11(shell, true);
  ASSERT_TRUE(x11.shown());
  ASSERT_TRUE(x11.fullScreen(true));
  EXPECT_EQ(watch.next(3s), kMonitor);
  ASSERT_TRUE(x11.fullScreen(false));
  EXPECT_EQ(watch.next(3s), "F");
}

// A program that owns the extension's name but never answers (dbus-test-tool's black hole):
// the probe still ends within its two seconds, well before a few seconds pass, and watch mode
// follows an Xwayland window through X11 as fast as without it, also once the silent name is
// asked again later.
TEST(GnomeShellSilentExtensionRunTest, ProbeEndsInTimeAndWatchFollowsXwayland) {
  GnomeShell shell({.extension = false, .xwayland = true});
  TL_REQUIRE_GNOME(shell);
  ShellWindow x11(shell, true);
  ASSERT_TRUE(x11.shown());
  ASSERT_TRUE(x11.fullScreen(true));
  Child silent(
      shell.asUser({"dbus-test-tool", "black-hole", "--session", "--name=org.tunelark.Desktop"}));
  ASSERT_TRUE(test::waitFor([&] { return shell.nameOwned("org.tunelark.Desktop"); }, 10s))
      << "dbus-test-tool (package dbus-tests) did not take the name";

  // Asked one question after another, each waiting for the silent name, the report took
  // several seconds; its end must come well within four. (GTK capitalises an X11 class.)
  HelperOnShell probe(shell, {"probe"});
  const auto started = std::chrono::steady_clock::now();
  std::string report;
  for (const auto& line : probe.child().readLines(100, 4s)) report += line + "\n";
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      started + 4s - std::chrono::steady_clock::now());
  EXPECT_TRUE(probe.child().wait(std::max(left, 0ms))) << "the probe had not ended after 4 s:\n"
                                                       << report;
  EXPECT_NE(report.find("GNOME Shell extension tunelark-helper@tunelark: not answering "
                        "(full-screen detection needs it)\n"
                        "screen 0,0 1280x720 (main)\n"
                        "in front: Tunelark-test-window (full screen)\n"),
            std::string::npos)
      << report;

  HelperOnShell watch(shell, {"watch"});
  EXPECT_EQ(watch.next(), kHello);
  EXPECT_EQ(watch.next(), kMissingNote);
  EXPECT_EQ(watch.next(), kMonitor);
  // Past the first pauses of the silent name, so that it is asked again meanwhile; had a
  // check waited for it, a record would come late.
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    ASSERT_TRUE(x11.fullScreen(false));
    EXPECT_EQ(watch.next(3s), "F");
    ASSERT_TRUE(x11.fullScreen(true));
    EXPECT_EQ(watch.next(3s), kMonitor);
  }
}

}  // namespace
}  // namespace tunelark
