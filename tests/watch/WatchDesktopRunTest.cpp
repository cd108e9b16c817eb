// Watch mode run as its parent runs it, on a private X server (Xvfb with openbox): the "F"
// records for windows made full screen with wmctrl.
#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>

#include "support/HelperCopy.hpp"
#include "support/XServer.hpp"

namespace tunelark {
namespace {

using namespace std::chrono_literals;
using test::Child;
using test::HelperCopy;
using test::TestWindow;
using test::XServer;
using test::XServerOptions;
using Clock = std::chrono::steady_clock;

const std::string kSep = "\x1f";
const std::string kHello = "H" + kSep + "0.1.0";
const std::string kWholeScreen = "F" + kSep + "0" + kSep + "0" + kSep + "1280" + kSep + "800";
// Well before the next tick of the 1 s timer, with room for a loaded machine.
constexpr auto kSoon = 400ms;

// The helper in watch mode on `server`, the test's window in front of it.
class WatchOnX {
 public:
  WatchOnX(const XServer& server, const std::string& className,
           const std::vector<std::string>& words = {"watch"})
      : server_(server), window_(server, className) {
    helper_.play({"hold"});
    activated_ = window_.ok() && test::waitFor([&] {
                   return test::activeWindowOf(server.display()) == window_.id();
                 });
    child_ =
        std::make_unique<Child>(helper_.command(words), helper_.environment(server.environment()));
  }
  bool activated() const { return activated_; }
  Child& child() { return *child_; }
  const TestWindow& window() const { return window_; }

  // Runs wmctrl on the window with `arguments` and gives the next record and how long after
  // wmctrl's exit it came.
  std::pair<std::string, Clock::duration> change(const std::vector<std::string>& arguments) {
    std::vector<std::string> argv{"wmctrl", "-i", "-r", window_.idText()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    if (!server_.run(argv)) return {"(wmctrl failed)", {}};
    const auto done = Clock::now();
    const auto lines = child_->readLines(1, 3s);
    return {lines.empty() ? "(nothing)" : lines[0], Clock::now() - done};
  }

 private:
  const XServer& server_;
  HelperCopy helper_;
  TestWindow window_;
  bool activated_ = false;
  std::unique_ptr<Child> child_;
};

#define TL_REQUIRE_FRONT(watch) \
  ASSERT_TRUE((watch).activated()) << "the window manager did not activate the window"

// One server with one display for the cases that leave it as they found it.
class WatchDesktopRunTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = new XServer(); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override { TL_REQUIRE_X(*server_); }
  static XServer* server_;
};

XServer* WatchDesktopRunTest::server_ = nullptr;

TEST_F(WatchDesktopRunTest, FullScreenEntersAndLeavesBeforeTheNextTick) {
  WatchOnX watch(*server_, "Alpha");
  TL_REQUIRE_FRONT(watch);
  EXPECT_EQ(watch.child().readLines(2, 5s), (std::vector<std::string>{kHello, "F"}));

  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    auto [record, delay] = watch.change({"-b", "add,fullscreen"});
    EXPECT_EQ(record, kWholeScreen);
    EXPECT_LT(delay, kSoon);
    std::tie(record, delay) = watch.change({"-b", "remove,fullscreen"});
    EXPECT_EQ(record, "F");
    EXPECT_LT(delay, kSoon);
  }
}

TEST_F(WatchDesktopRunTest, WatchedProcessInFrontGivesNoDisplay) {
  WatchOnX watch(*server_, "Beta", {"watch", "--pid", std::to_string(getpid())});
  TL_REQUIRE_FRONT(watch);
  ASSERT_EQ(watch.child().readLines(2, 5s), (std::vector<std::string>{kHello, "F"}));
  ASSERT_TRUE(
      server_->run({"wmctrl", "-i", "-r", watch.window().idText(), "-b", "add,fullscreen"}));
  // Had the window counted, its record would come long before this request's answer.
  std::this_thread::sleep_for(300ms);
  watch.child().write("read\n");
  EXPECT_EQ(watch.child().readLines(1, 5s), (std::vector<std::string>{"E"}));
}

TEST_F(WatchDesktopRunTest, WindowKeptAboveDoesNotCount) {
  WatchOnX watch(*server_, "Gamma");
  TL_REQUIRE_FRONT(watch);
  ASSERT_EQ(watch.child().readLines(2, 5s), (std::vector<std::string>{kHello, "F"}));
  EXPECT_EQ(watch.change({"-b", "add,fullscreen"}).first, kWholeScreen);
  EXPECT_EQ(watch.change({"-b", "add,above"}).first, "F");
  EXPECT_EQ(watch.change({"-b", "remove,above"}).first, kWholeScreen);
}

TEST(WatchTwoDisplaysRunTest, LeftDisplayHasNegativeLeftEdge) {
  XServer server(XServerOptions{.twoMonitors = true});
  TL_REQUIRE_X(server);
  WatchOnX watch(server, "Delta");
  TL_REQUIRE_FRONT(watch);
  ASSERT_EQ(watch.child().readLines(2, 5s), (std::vector<std::string>{kHello, "F"}));
  // Onto the left display, which is not the main one, then full screen there.
  ASSERT_TRUE(server.run({"wmctrl", "-i", "-r", watch.window().idText(), "-e", "0,20,20,300,200"}));
  EXPECT_EQ(watch.change({"-b", "add,fullscreen"}).first,
            "F" + kSep + "-640" + kSep + "0" + kSep + "0" + kSep + "800");
}

TEST(WatchLostServerRunTest, KeepsRunningAndAnswering) {
  XServer server;
  TL_REQUIRE_X(server);
  WatchOnX watch(server, "Epsilon");
  TL_REQUIRE_FRONT(watch);
  ASSERT_EQ(watch.child().readLines(2, 5s), (std::vector<std::string>{kHello, "F"}));
  ASSERT_EQ(watch.change({"-b", "add,fullscreen"}).first, kWholeScreen);

  server.kill();
  // Without a desktop nothing is full screen.
  EXPECT_EQ(watch.child().readLines(1, 3s), (std::vector<std::string>{"F"}));
  // Past a tick of the timer, which then finds no server.
  std::this_thread::sleep_for(1100ms);
  watch.child().write("read\n");
  EXPECT_EQ(watch.child().readLines(1, 3s), (std::vector<std::string>{"E"}));
  watch.child().write("pos" + kSep + "nobody\n");
  EXPECT_EQ(watch.child().readLines(1, 3s),
            (std::vector<std::string>{"P" + kSep + "nobody" + kSep + kSep}));
  EXPECT_FALSE(watch.child().wait(0ms)) << "watch mode ended with the X server";
}

}  // namespace
}  // namespace tunelark
