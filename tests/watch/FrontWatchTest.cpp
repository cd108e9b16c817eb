/*
 * Checks when the front application counts as full screen and how changes of that answer are
 * reported. A table of cases sets up a FakeDesktop and compares what fullScreen() returns: the
 * left, top, right and bottom edges of the covered display joined by 0x1f, or an empty string. The
 * later tests change the same kind of fake between calls to FrontWatch::check() and read the
 * records it writes to standard output, which the fixture redirects into a pipe. Both groups
 * depend on the process-wide watched id, which is 0 unless a Watched object is alive.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <limits>
#include <string>

#include "doubles/FakeDesktop.hpp"
#include "process/Process.hpp"
#include "watch/FrontWatch.hpp"

namespace tunelark {
namespace {

using platform::DisplayList;
using platform::FrontApplication;
using platform::Rect;
using platform::WindowInfo;
using test::FakeDesktop;

constexpr std::int32_t kFront = 4242;
constexpr std::int32_t kOther = 777;
const Rect kMain{0, 0, 1280, 800};
// Rects hold x, y, width and height, while answers hold edges: this display's right edge is -640 +
// 640 = 0, where kMain begins.
const Rect kLeft{-640, 0, 640, 800};
// Split after each separator because a hex escape takes every hex digit that follows: "\x1f0" in
// one literal would be a single escape, not 0x1f and a zero.
const std::string kMainEdges =
    "0\x1f"
    "0\x1f"
    "1280\x1f"
    "800";

// Sets the watched process id for one test and puts 0 back.
class Watched {
 public:
  // The destructor puts back 0 and not the earlier value, so two of these must not be nested.
  explicit Watched(std::int32_t pid) { tunelark = pid; }
  ~Watched() { tunelark = 0; }
};

// An empty `front` means that no application is in front; an empty `windows` means that the window
// list could not be had, which differs from a list without windows.
struct Case {
  const char* name;
  std::int32_t watched;
  std::optional<FrontApplication> front;
  std::optional<std::vector<WindowInfo>> windows;
  DisplayList displays;
  std::string expected;
};

DisplayList mainOnly() {
  return {0, {FakeDesktop::display(1, kMain, true)}};
}
DisplayList mainAndLeft() {
  return {0, {FakeDesktop::display(1, kMain, true), FakeDesktop::display(2, kLeft)}};
}
DisplayList noDisplays() {
  return {};
}
DisplayList only(Rect bounds) {
  return {0, {FakeDesktop::display(1, bounds, true)}};
}
// A failing status, even with a display in the list.
DisplayList failingList() {
  return {platform::kDisplayListFailed, {FakeDesktop::display(1, kMain, true)}};
}
FrontApplication front(std::int32_t pid = kFront) {
  return {pid, "org.example.Front"};
}
// The defaults pass the process and layer checks, so a case that gives only bounds tests the
// geometry alone.
WindowInfo win(Rect bounds, std::int32_t pid = kFront, std::int32_t layer = 0) {
  return FakeDesktop::window(pid, bounds, layer);
}
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Order decides twice: a window spanning both displays gives the first display in the list, and of
// two covering windows the first listed wins. The last case fixes the rounding: the display's
// right edge is -640.5 + 640.25 = -0.25, giving 0, and its bottom 0.75 + 799.5 = 800.25, giving
// 800. Truncating before adding would give 799 for the bottom, and rounding down would give -641
// for the left.
const Case kCases[] = {
    {"ExactSizeCovers", 0, front(), {{win(kMain)}}, mainOnly(), kMainEdges},
    {"LargerWindowCovers", 0, front(), {{win({-5, -30, 1300, 900})}}, mainOnly(), kMainEdges},
    {"WatchedProcessInFront", kFront, front(), {{win(kMain)}}, mainOnly(), ""},
    {"OtherWatchedProcessExcludesNothing", kOther, front(), {{win(kMain)}}, mainOnly(), kMainEdges},
    {"NoFrontApplication", 0, std::nullopt, {{win(kMain)}}, mainOnly(), ""},
    {"OnePointNarrowerOnTheLeft", 0, front(), {{win({1, 0, 1279, 800})}}, mainOnly(), ""},
    {"OnePointNarrowerOnTheRight", 0, front(), {{win({0, 0, 1279, 800})}}, mainOnly(), ""},
    {"OnePointShorterAtTheTop", 0, front(), {{win({0, 1, 1280, 799})}}, mainOnly(), ""},
    {"OnePointShorterAtTheBottom", 0, front(), {{win({0, 0, 1280, 799})}}, mainOnly(), ""},
    {"NonZeroLayerIgnored",
     0,
     front(),
     {{win(kMain, kFront, platform::kLayerAbove)}},
     mainOnly(),
     ""},
    {"BackgroundApplicationIgnored", 0, front(), {{win(kMain, kOther)}}, mainOnly(), ""},
    {"NegativeLeftEdge",
     0,
     front(),
     {{win(kLeft)}},
     mainAndLeft(),
     "-640\x1f"
     "0\x1f"
     "0\x1f"
     "800"},
    {"SpanningWindowGivesFirstDisplay",
     0,
     front(),
     {{win({-640, 0, 1920, 800})}},
     mainAndLeft(),
     kMainEdges},
    {"NoDisplays", 0, front(), {{win(kMain)}}, noDisplays(), ""},
    {"DisplayListFails", 0, front(), {{win(kMain)}}, failingList(), ""},
    {"WindowListFails", 0, front(), std::nullopt, mainOnly(), ""},
    {"SecondWindowCovers",
     0,
     front(),
     {{win({10, 10, 300, 200}), win(kLeft)}},
     mainAndLeft(),
     "-640\x1f"
     "0\x1f"
     "0\x1f"
     "800"},
    {"FirstCoveringWindowWins",
     0,
     front(),
     {{win(kLeft), win(kMain)}},
     mainAndLeft(),
     "-640\x1f"
     "0\x1f"
     "0\x1f"
     "800"},
    {"MissingPidLayerOrBoundsSkipped",
     0,
     front(),
     {{WindowInfo{std::nullopt, 0, kMain}, WindowInfo{kFront, std::nullopt, kMain},
       WindowInfo{kFront, 0, std::nullopt}}},
     mainOnly(),
     ""},
    {"NotANumberNeverCovers", 0, front(), {{win({kNaN, 0, 1280, 800})}}, mainOnly(), ""},
    {"EdgesTruncatedTowardZero",
     0,
     front(),
     {{win({-700, -1, 1400, 900})}},
     only({-640.5, 0.75, 640.25, 799.5}),
     "-640\x1f"
     "0\x1f"
     "0\x1f"
     "800"},
};

class FullScreenTest : public testing::TestWithParam<Case> {};

TEST_P(FullScreenTest, Answers) {
  const Case& c = GetParam();
  // Has to live until fullScreen() has answered, and resets the id for the next case.
  Watched watched(c.watched);
  FakeDesktop desktop;
  desktop.front = c.front;
  desktop.windows = c.windows;
  desktop.displays = c.displays;
  EXPECT_EQ(fullScreen(desktop), c.expected);
}

// The case name becomes part of the test's name, so it must be unique and made of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Cases, FullScreenTest, testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FullScreen, LooksAtNoMoreThanSixteenDisplays) {
  FakeDesktop desktop;
  desktop.front = front();
  // Displays stand side by side, 100 wide: number i starts at i * 100, so the sixteenth spans 1500
  // to 1600 and the seventeenth starts at 1600.
  for (std::uint32_t i = 0; i < 17; ++i) {
    desktop.displays.displays.push_back(FakeDesktop::display(i, {i * 100.0, 0, 100, 100}));
  }
  desktop.windows = {{win({1600, 0, 100, 100})}};  // covers only the seventeenth
  EXPECT_EQ(fullScreen(desktop), "");
  // The sixteenth is still found, so the limit is not lower either.
  desktop.windows = {{win({1500, 0, 100, 100})}};
  EXPECT_EQ(fullScreen(desktop),
            "1500\x1f"
            "0\x1f"
            "1600\x1f"
            "100");
}

// Points standard output at a non-blocking pipe for the life of the fixture.
class FrontWatchTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(pipe2(fds_, O_NONBLOCK), 0);
    // Keeps the real standard output reachable for TearDown().
    saved_ = dup(STDOUT_FILENO);
    ASSERT_EQ(dup2(fds_[1], STDOUT_FILENO), STDOUT_FILENO);
    // Standard output is now the pipe's only write end in this process.
    close(fds_[1]);
    desktop_.displays = mainAndLeft();
  }
  void TearDown() override {
    // Also closes the pipe's last write end here, as dup2 replaces the descriptor.
    dup2(saved_, STDOUT_FILENO);
    close(saved_);
    close(fds_[0]);
  }
  // Everything written since the last call.
  std::string written() {
    // Ends when the empty pipe makes read fail with EAGAIN. A blocking pipe would hang here,
    // because its write end stays open as standard output.
    std::string data;
    char chunk[4096];
    ssize_t n;
    while ((n = read(fds_[0], chunk, sizeof chunk)) > 0) data.append(chunk, std::size_t(n));
    return data;
  }
  int fds_[2]{};
  int saved_ = -1;
  FakeDesktop desktop_;
};

TEST_F(FrontWatchTest, FirstCheckAlwaysReports) {
  FrontWatch watch(desktop_);
  // The starting value equals no answer, not even the empty one, so the first check reports
  // although nothing is in front.
  EXPECT_EQ(watch.last(), "?");
  watch.check();
  EXPECT_EQ(written(), "F\n");
  EXPECT_EQ(watch.last(), "");
}

TEST_F(FrontWatchTest, EqualAnswersReportOnce) {
  FrontWatch watch(desktop_);
  desktop_.front = front();
  desktop_.windows = {{win(kMain)}};
  watch.check();
  watch.check();
  EXPECT_EQ(written(),
            "F\x1f"
            "0\x1f"
            "0\x1f"
            "1280\x1f"
            "800\n");
  EXPECT_GT(desktop_.queries, 3);  // the second check did look
}

// Five checks give four records, since the fourth check finds the same as the third. The last
// window is too small to cover a display, which is reported as a bare F.
TEST_F(FrontWatchTest, EveryChangeReportsOnce) {
  FrontWatch watch(desktop_);
  watch.check();
  desktop_.front = front();
  desktop_.windows = {{win(kMain)}};
  watch.check();
  desktop_.windows = {{win(kLeft)}};  // moved to the other display
  watch.check();
  watch.check();
  desktop_.windows = {{win({10, 10, 50, 50})}};
  watch.check();
  EXPECT_EQ(written(),
            "F\n"
            "F\x1f"
            "0\x1f"
            "0\x1f"
            "1280\x1f"
            "800\n"
            "F\x1f"
            "-640\x1f"
            "0\x1f"
            "0\x1f"
            "800\n"
            "F\n");
}

TEST_F(FrontWatchTest, WatchedProcessInFrontThenAnotherFullScreenApplication) {
  Watched watched(kFront);
  FrontWatch watch(desktop_);
  desktop_.front = front(kFront);
  // Both windows stay listed throughout and only the front application changes. At first the
  // watched process is in front, so its covering window gives a bare F; then the other process's
  // window on the left display counts.
  desktop_.windows = {{win(kMain, kFront), win(kLeft, kOther)}};
  watch.check();
  desktop_.front = front(kOther);
  watch.check();
  EXPECT_EQ(written(),
            "F\nF\x1f"
            "-640\x1f"
            "0\x1f"
            "0\x1f"
            "800\n");
}

}  // namespace
}  // namespace tunelark
