// The desktop on a real X server (Xvfb with openbox), through the X11 implementation.
#include <gtest/gtest.h>
#include <unistd.h>

#include <mutex>

#include "platform/desktop/Desktop.hpp"
#include "process/Process.hpp"
#include "support/XServer.hpp"
#include "watch/FrontWatch.hpp"

namespace tunelark {
namespace {

using namespace std::chrono_literals;
using platform::DesktopOptions;
using test::TestWindow;
using test::waitFor;
using test::XServer;
using test::XServerOptions;
using Clock = std::chrono::steady_clock;

// Left, top, right and bottom of the whole 1280x800 screen. The literals are split because a hex
// escape takes in every hex digit after it: "\x1f0" would be read as one character code.
const std::string kMainEdges =
    "0\x1f"
    "0\x1f"
    "1280\x1f"
    "800";

// Every change notification with the full-screen answer seen at that moment.
class Notes {
 public:
  // Runs on the queue's thread while the test reads from its own. The time is taken under the
  // lock, which keeps `answers_` in order of time.
  void add(std::string answer) {
    std::lock_guard lock(mutex_);
    ++calls_;
    answers_.push_back({Clock::now(), std::move(answer)});
  }

  // The time of the first notification after `since` that came with `answer`.
  std::optional<Clock::time_point> sawAfter(Clock::time_point since, const std::string& answer,
                                            std::chrono::milliseconds limit) {
    // Stays empty if the limit passes without a match. The lock is taken anew for each try, so
    // add() can get in between.
    std::optional<Clock::time_point> seen;
    waitFor(
        [&] {
          std::lock_guard lock(mutex_);
          for (const auto& [when, text] : answers_) {
            if (when >= since && text == answer) seen = when;
            if (seen) return true;
          }
          return false;
        },
        limit);
    return seen;
  }
  // Counts every notification, whatever its answer. Tests compare it with an earlier count when
  // the full-screen answer alone would not show the change.
  int calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  // Guards both fields below.
  std::mutex mutex_;
  int calls_ = 0;
  std::vector<std::pair<Clock::time_point, std::string>> answers_;
};

class XcbDesktopTest : public testing::Test {
 protected:
  void SetUp() override { queue_.startThread(); }
  // On the queue's thread, so that no notification runs while the desktop goes.
  void TearDown() override {
    queue_.sync([this] { desktop_.reset(); });
  }
  // Needs open() first. The callback shares ownership of the notes because it can still run after
  // the test's own variables are gone, before TearDown() removes the desktop. The plain pointer to
  // the desktop holds for as long, since the desktop goes on the same queue.
  std::shared_ptr<Notes> observe() {
    auto notes = std::make_shared<Notes>();
    auto* desktop = desktop_.get();
    desktop_->observeChanges(queue_, [notes, desktop] { notes->add(fullScreen(*desktop)); });
    return notes;
  }
  // `retry` is the time the desktop waits after a failed connection before it tries again.
  void open(XServer& server, Clock::duration retry = 5s) {
    desktop_ = platform::openDesktop(DesktopOptions{server.display(), retry});
  }
  // Opens a window and waits until the window manager made it the active one.
  std::unique_ptr<TestWindow> activeWindow(XServer& server, const std::string& name) {
    // The checks here are EXPECT and not ASSERT, because ASSERT can only be used in functions that
    // return void. A window is therefore returned even when it was not activated.
    auto window = std::make_unique<TestWindow>(server, name);
    EXPECT_TRUE(window->ok());
    EXPECT_TRUE(waitFor([&] { return test::activeWindowOf(server.display()) == window->id(); }))
        << "the window manager did not activate the window";
    return window;
  }
  // Asks the desktop directly, so it passes even if no notification came; observe() covers that
  // side.
  bool answers(const std::string& expected, std::chrono::milliseconds limit = 3s) {
    return waitFor([&] { return fullScreen(*desktop_) == expected; }, limit);
  }
  // Declared before the desktop so that it is destroyed after it.
  platform::EventQueue queue_{"test.desktop"};
  std::unique_ptr<platform::Desktop> desktop_;
};

TEST_F(XcbDesktopTest, FrontWindowsAndDisplays) {
  XServer server;
  TL_REQUIRE_X(server);
  open(server);
  auto window = activeWindow(server, "Alpha");

  const auto front = desktop_->frontmostApplication();
  ASSERT_TRUE(front);
  // The window is opened by the test itself, so its owner is this very process.
  EXPECT_EQ(front->processIdentifier, getpid());
  EXPECT_EQ(front->identifier, "Alpha");

  const auto windows = desktop_->onScreenWindows();
  ASSERT_TRUE(windows);
  ASSERT_FALSE(windows->empty());
  const auto& first = windows->front();
  EXPECT_EQ(first.ownerPid, getpid());
  EXPECT_EQ(first.layer, 0);
  ASSERT_TRUE(first.bounds);
  // The frame holds the 300 x 200 window and the decorations around it.
  EXPECT_GE(first.bounds->width, 300);
  // Strictly more than 200, as a title bar adds to the height, while the width may gain nothing.
  EXPECT_GT(first.bounds->height, 200);

  const auto displays = desktop_->activeDisplays(16);
  EXPECT_EQ(displays.status, 0);
  // This must stop the test on failure, since the lines below read the first element.
  ASSERT_EQ(displays.displays.size(), 1U);
  EXPECT_EQ(displays.displays[0].bounds, (platform::Rect{0, 0, 1280, 800}));
  EXPECT_TRUE(displays.displays[0].main);
  EXPECT_EQ(fullScreen(*desktop_), "");
}

TEST_F(XcbDesktopTest, FullScreenChangesAreAnnouncedAtOnce) {
  XServer server;
  TL_REQUIRE_X(server);
  open(server);
  auto observer = observe();
  auto window = activeWindow(server, "Beta");
  // Settles the state before full screen, so that the next answer is a real change.
  ASSERT_TRUE(answers(""));

  // Taken before wmctrl starts, so the 400 ms below include running the command. Waiting up to 3 s
  // all the same tells a late notification from a missing one.
  auto start = Clock::now();
  ASSERT_TRUE(server.run({"wmctrl", "-i", "-r", window->idText(), "-b", "add,fullscreen"}));
  auto seen = observer->sawAfter(start, kMainEdges, 3s);
  ASSERT_TRUE(seen) << "no notification came with the full-screen answer";
  EXPECT_LT(*seen - start, 400ms);

  // A new start is needed, because the empty answers noted before full screen would otherwise
  // match at once.
  start = Clock::now();
  ASSERT_TRUE(server.run({"wmctrl", "-i", "-r", window->idText(), "-b", "remove,fullscreen"}));
  seen = observer->sawAfter(start, "", 3s);
  ASSERT_TRUE(seen) << "no notification came when full screen ended";
  EXPECT_LT(*seen - start, 400ms);

  // So is a plain move and resize that makes the frame cover the display.
  start = Clock::now();
  // The values are gravity, x, y, width and height. The window does not get the full-screen state
  // here, so the answer must come from its geometry.
  ASSERT_TRUE(server.run({"wmctrl", "-i", "-r", window->idText(), "-e", "0,0,0,1280,800"}));
  seen = observer->sawAfter(start, kMainEdges, 3s);
  ASSERT_TRUE(seen) << "no notification came with the new geometry";
  EXPECT_LT(*seen - start, 400ms);

  // Activating another window is announced too.
  auto other = activeWindow(server, "Gamma");
  // Read only once Gamma is active, so the activation of that window is not what the count is
  // waiting for.
  const int before = observer->calls();
  ASSERT_TRUE(server.run({"wmctrl", "-i", "-a", window->idText()}));
  EXPECT_TRUE(waitFor([&] { return observer->calls() > before; }, 2s));
}

TEST_F(XcbDesktopTest, WatchedProcessInFrontIsNeverFullScreen) {
  XServer server;
  TL_REQUIRE_X(server);
  open(server);
  auto window = activeWindow(server, "Delta");
  ASSERT_TRUE(server.run({"wmctrl", "-i", "-r", window->idText(), "-b", "add,fullscreen"}));
  ASSERT_TRUE(answers(kMainEdges));
  tunelark = getpid();
  EXPECT_EQ(fullScreen(*desktop_), "");
  tunelark = 0;
}

TEST_F(XcbDesktopTest, WindowKeptAboveDoesNotCount) {
  XServer server;
  TL_REQUIRE_X(server);
  open(server);
  auto window = activeWindow(server, "Epsilon");
  ASSERT_TRUE(server.run({"wmctrl", "-i", "-r", window->idText(), "-b", "add,fullscreen"}));
  ASSERT_TRUE(answers(kMainEdges));
  // The window still covers the display, so only its changed layer can turn the answer empty.
  ASSERT_TRUE(server.run({"wmctrl", "-i", "-r", window->idText(), "-b", "add,above"}));
  EXPECT_TRUE(answers(""));
  const auto windows = desktop_->onScreenWindows();
  ASSERT_TRUE(windows && !windows->empty());
  EXPECT_NE(windows->front().layer, 0);
}

TEST_F(XcbDesktopTest, SecondMonitorLeftOfTheMainOne) {
  XServer server(XServerOptions{.twoMonitors = true});
  TL_REQUIRE_X(server);
  open(server);
  // Positions are relative to the main monitor. The left one, 640 wide, therefore starts at -640,
  // although X itself counts from 0 at the left edge of the screen.
  const auto displays = desktop_->activeDisplays(16);
  ASSERT_EQ(displays.status, 0);
  ASSERT_EQ(displays.displays.size(), 2U);
  // The loop would also pass with two main displays or none; the count rules that out without
  // relying on the order of the list.
  int mains = 0;
  for (const auto& display : displays.displays) {
    mains += display.main ? 1 : 0;
    const auto expected =
        display.main ? platform::Rect{0, 0, 640, 800} : platform::Rect{-640, 0, 640, 800};
    EXPECT_EQ(display.bounds, expected);
  }
  EXPECT_EQ(mains, 1);

  auto window = activeWindow(server, "Zeta");
  // wmctrl uses the X screen's own coordinates, where x = 20 to 320 lies on the left monitor. Full
  // screen then fills the monitor that the window is on.
  ASSERT_TRUE(server.run({"wmctrl", "-i", "-r", window->idText(), "-e", "0,20,20,300,200"}));
  ASSERT_TRUE(server.run({"wmctrl", "-i", "-r", window->idText(), "-b", "add,fullscreen"}));
  // The right edge is -640 + 640 = 0, in the coordinates of the main monitor.
  EXPECT_TRUE(
      answers("-640\x1f"
              "0\x1f"
              "0\x1f"
              "800"))
      << fullScreen(*desktop_);
}

TEST_F(XcbDesktopTest, NoWindowManagerMeansNoFrontApplication) {
  XServer server(XServerOptions{.windowManager = false});
  TL_REQUIRE_X(server);
  open(server);
  // Made directly, because activeWindow() would wait for an activation that only a window manager
  // brings.
  TestWindow window(server, "Eta");
  ASSERT_TRUE(window.ok());
  EXPECT_FALSE(desktop_->frontmostApplication());
  // No list at all, which differs from an empty list. The displays do not depend on a window
  // manager and are still given.
  EXPECT_FALSE(desktop_->onScreenWindows());
  EXPECT_EQ(desktop_->activeDisplays(16).status, 0);
}

TEST_F(XcbDesktopTest, LostServerAnswersNoneThenComesBack) {
  XServer server;
  TL_REQUIRE_X(server);
  constexpr auto kRetry = 1500ms;
  open(server, kRetry);
  auto observer = observe();
  {
    // Lives only in this block, so it is gone before the server is started again.
    auto window = activeWindow(server, "Theta");
    ASSERT_TRUE(desktop_->frontmostApplication());
    const int before = observer->calls();
    server.kill();
    // The loss itself is announced.
    EXPECT_TRUE(waitFor([&] { return observer->calls() > before; }, 2s));
  }
  EXPECT_FALSE(desktop_->frontmostApplication());
  // The connection may have failed a little earlier than this, so the interval can also end
  // earlier; the 200 ms taken off below allow for that.
  const auto failedAt = Clock::now();
  EXPECT_FALSE(desktop_->onScreenWindows());
  // Reported as a failure, so a lost server cannot be taken for one without displays.
  EXPECT_EQ(desktop_->activeDisplays(16).status, platform::kDisplayListFailed);
  EXPECT_EQ(fullScreen(*desktop_), "");

  ASSERT_TRUE(server.restart()) << server.why();
  auto window = activeWindow(server, "Iota");
  // On a slow machine the restart can outlast the interval, and then an answer is legitimate. The
  // check only runs within 1300 ms of the failure.
  if (Clock::now() - failedAt < kRetry - 200ms) {
    EXPECT_FALSE(desktop_->frontmostApplication()) << "tried again before the interval";
  }
  EXPECT_TRUE(waitFor([&] { return desktop_->frontmostApplication().has_value(); }, 5s));
  EXPECT_EQ(desktop_->frontmostApplication()->identifier, "Iota");

  // The observer follows the new connection.
  auto start = Clock::now();
  // observe() was called once, before the loss, and is not repeated: its registration has to
  // survive the change of connection.
  ASSERT_TRUE(server.run({"wmctrl", "-i", "-r", window->idText(), "-b", "add,fullscreen"}));
  EXPECT_TRUE(observer->sawAfter(start, kMainEdges, 3s));
}

TEST(XcbDesktop, NoDisplayAnswersNone) {
  // Opening gives a desktop even when no server can be reached; the failure shows only in its
  // answers.
  auto desktop = platform::openDesktop(DesktopOptions{":9731", 5s});
  EXPECT_FALSE(desktop->frontmostApplication());
  EXPECT_FALSE(desktop->onScreenWindows());
  EXPECT_EQ(desktop->activeDisplays(16).status, platform::kDisplayListFailed);
  EXPECT_EQ(fullScreen(*desktop), "");
}

}  // namespace
}  // namespace tunelark
