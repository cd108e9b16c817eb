// Watch mode and the probe on a Wayland session: a private headless sway with a native
// client (foot) and an X11 one through Xwayland (xterm), everything run as "nobody".
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "support/DeafSocket.hpp"
#include "support/HelperCopy.hpp"
#include "support/Sway.hpp"
#include "support/XServer.hpp"

namespace tunelark {
namespace {

using namespace std::chrono_literals;
using test::asNobody;
using test::Child;
using test::HelperCopy;
using test::Sway;

// Stands between the fields of one record; the records themselves are read as lines.
const std::string kSep = "\x1f";
const std::string kHello = "H" + kSep + "0.1.0";

// The last two values are the right and bottom edges, not a width and height: an output at x =
// 1280 that is 1280 wide gives 1280 and 2560. A record of a bare "F" means that nothing is full
// screen.
std::string edges(int left, int top, int right, int bottom) {
  return "F" + kSep + std::to_string(left) + kSep + std::to_string(top) + kSep +
         std::to_string(right) + kSep + std::to_string(bottom);
}
// Computed at start-up from kSep through edges(), so it has to stay below kSep: constants in one
// source file are initialized in the order of their definition.
const std::string kFirstOutput = edges(0, 0, 1280, 720);

// A copy of the helper that the unprivileged user can run, its records read by the test.
class HelperOnSway {
 public:
  // Keeps only a reference to `sway`, which must outlive this object. The folder changes hands
  // here, before any run, because both watch() and probe() start the helper as the other user.
  explicit HelperOnSway(const Sway& sway) : sway_(sway) { test::giveToNobody(helper_.folder()); }
  // The returned child belongs to this object. A second call replaces it and leaves the earlier
  // reference dangling. change() reads from the same child, so it can only be used after this.
  Child& watch(const std::vector<std::string>& options = {}) {
    helper_.play({"hold"});
    std::vector<std::string> words{"watch"};
    words.insert(words.end(), options.begin(), options.end());
    child_ = std::make_unique<Child>(asNobody(helper_.command(words)), environment());
    return *child_;
  }
  // Starts a process of its own and leaves the watching child alone, so it can be called while
  // watch mode runs.
  test::Finished probe() const {
    helper_.play({});
    return test::runToEnd(asNobody(helper_.command({"probe"})), {}, environment());
  }
  // Runs swaymsg with `words` and gives the next record.
  std::string change(const std::vector<std::string>& words) {
    // Failures come back as text that equals no record, so the caller's comparison fails and shows
    // which step went wrong.
    if (!sway_.message(words)) return "(swaymsg failed)";
    // Takes whatever record is next, so the caller must have read all earlier ones, starting with
    // the two from start-up.
    const auto lines = child_->readLines(1, 3s);
    return lines.empty() ? "(nothing)" : lines[0];
  }

 private:
  test::Environment environment() const { return helper_.environment(sway_.environment()); }
  const Sway& sway_;
  HelperCopy helper_;
  std::unique_ptr<Child> child_;
};

// Whether anything was sent: a record would come long before the answer to this request.
std::vector<std::string> nextAfterRead(Child& child) {
  // Gives an unwanted record time to be written first. It would then be the line read below, in
  // place of the "E" that answers the request.
  std::this_thread::sleep_for(300ms);
  child.write("read\n");
  return child.readLines(1, 5s);
}

// Only text ended by a newline counts: "a\nb" gives just "a", while an empty line between two
// newlines is kept as an empty string.
std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t at; (at = text.find('\n', start)) != std::string::npos; start = at + 1) {
    lines.push_back(text.substr(start, at - start));
  }
  return lines;
}

// `command` also serves as the name of the test. `appId` is both what launch() is given and what
// the probe must print; for the X11 client it is the window's class, hence "XTerm" and not
// "xterm".
struct Client {
  std::string command;
  std::string appId;
};

// One sway serves every test of the suite, so each test has to leave it without clients for the
// next.
class WaylandClientRunTest : public testing::TestWithParam<Client> {
 protected:
  static void SetUpTestSuite() { sway_ = new Sway(); }
  static void TearDownTestSuite() {
    delete sway_;
    sway_ = nullptr;
  }
  void SetUp() override { TL_REQUIRE_SWAY(*sway_); }
  // GoogleTest calls this even when SetUp() failed or skipped the test, so sway may not be running
  // here.
  void TearDown() override {
    if (sway_->started()) sway_->closeClients();
  }
  static Sway* sway_;
};

Sway* WaylandClientRunTest::sway_ = nullptr;

TEST_P(WaylandClientRunTest, FullScreenEntersAndLeaves) {
  ASSERT_TRUE(sway_->launch(GetParam().command, GetParam().appId)) << sway_->logTail();
  HelperOnSway helper(*sway_);
  auto& watch = helper.watch();
  ASSERT_EQ(watch.readLines(2, 5s), (std::vector<std::string>{kHello, "F"}));
  // The second round shows that leaving full screen brings the helper back to a state from which
  // it reports the next entry again.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    EXPECT_EQ(helper.change({"fullscreen", "enable"}), kFirstOutput);
    EXPECT_EQ(helper.change({"fullscreen", "disable"}), "F");
  }
}

// The same step that gives kFirstOutput in the test above must send nothing when the window
// belongs to the watched pid.
TEST_P(WaylandClientRunTest, WatchedClientGivesNoDisplay) {
  ASSERT_TRUE(sway_->launch(GetParam().command, GetParam().appId)) << sway_->logTail();
  const int pid = sway_->focusedPid();
  ASSERT_GT(pid, 0);
  HelperOnSway helper(*sway_);
  auto& watch = helper.watch({"--pid", std::to_string(pid)});
  ASSERT_EQ(watch.readLines(2, 5s), (std::vector<std::string>{kHello, "F"}));
  ASSERT_TRUE(sway_->message({"fullscreen", "enable"}));
  EXPECT_EQ(nextAfterRead(watch), (std::vector<std::string>{"E"}));
}

TEST_P(WaylandClientRunTest, ProbeNamesTheClientInFront) {
  ASSERT_TRUE(sway_->launch(GetParam().command, GetParam().appId)) << sway_->logTail();
  HelperOnSway helper(*sway_);
  const std::string front = "in front: " + GetParam().appId;
  for (const bool full : {false, true}) {
    SCOPED_TRACE(full);
    ASSERT_TRUE(sway_->message({"fullscreen", full ? "enable" : "disable"}));
    const auto run = helper.probe();
    EXPECT_EQ(run.status, 0);
    const auto lines = linesOf(run.out);
    // Guards the index below: with fewer than two lines, `size() - 2` would wrap round to a huge
    // number. Counting from the end leaves room for other lines before these two.
    ASSERT_GE(lines.size(), 2u) << run.out;
    EXPECT_EQ(lines[lines.size() - 2], "screen 0,0 1280x720 (main)");
    EXPECT_EQ(lines.back(), front + (full ? " (full screen)" : ""));
  }
}

INSTANTIATE_TEST_SUITE_P(Clients, WaylandClientRunTest,
                         testing::Values(Client{"foot", "foot"}, Client{"xterm", "XTerm"}),
                         [](const auto& info) { return info.param.command; });

// Uses a sway of its own, because the added output would otherwise stay for the tests that follow.
TEST(WaylandOutputsRunTest, SecondOutputAndFocusMovingAway) {
  Sway sway;
  TL_REQUIRE_SWAY(sway);
  ASSERT_TRUE(sway.launch("xterm", "XTerm")) << sway.logTail();
  ASSERT_TRUE(sway.message({"create_output"}));
  ASSERT_TRUE(
      sway.message({"output", "HEADLESS-2", "resolution", "1280x720", "position", "1280", "0"}));
  // A new client opens on the focused output, so xterm stays on the first output and foot lands on
  // the second.
  ASSERT_TRUE(sway.message({"focus", "output", "HEADLESS-2"}));
  ASSERT_TRUE(sway.launch("foot", "foot")) << sway.logTail();

  HelperOnSway helper(sway);
  auto& watch = helper.watch();
  ASSERT_EQ(watch.readLines(2, 5s), (std::vector<std::string>{kHello, "F"}));
  EXPECT_EQ(helper.change({"fullscreen", "enable"}), edges(1280, 0, 2560, 720));
  // The ordinary xterm on the first output comes to the front.
  EXPECT_EQ(helper.change({"focus", "output", "HEADLESS-1"}), "F");
  // foot never left full screen; getting the focus back is enough for its output to be reported
  // again.
  EXPECT_EQ(helper.change({"focus", "output", "HEADLESS-2"}), edges(1280, 0, 2560, 720));

  const auto lines = linesOf(helper.probe().out);
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(lines.end() - 3, lines.end()),
            (std::vector<std::string>{"screen 0,0 1280x720 (main)", "screen 1280,0 1280x720",
                                      "in front: foot (full screen)"}));
}

TEST(WaylandLostCompositorRunTest, KeepsAnsweringAndFindsTheNextOne) {
  Sway sway;
  TL_REQUIRE_SWAY(sway);
  ASSERT_TRUE(sway.launch("foot", "foot")) << sway.logTail();
  HelperOnSway helper(sway);
  auto& watch = helper.watch();
  ASSERT_EQ(watch.readLines(2, 5s), (std::vector<std::string>{kHello, "F"}));
  ASSERT_EQ(helper.change({"fullscreen", "enable"}), kFirstOutput);

  // Saved for the comparison after the restart. The running helper got its environment when it
  // started, so it can only find a new sway that takes the same socket name.
  const auto display = sway.waylandDisplay();
  sway.kill();
  // Comes without any request: losing the compositor ends the full-screen state by itself.
  EXPECT_EQ(watch.readLines(1, 3s), (std::vector<std::string>{"F"}));
  // Past a tick of the timer, which then finds no compositor.
  std::this_thread::sleep_for(1100ms);
  watch.write("read\n");
  // The answer shows that the helper is still alive, and its being the first line shows that the
  // failed retry sent no further record.
  EXPECT_EQ(watch.readLines(1, 3s), (std::vector<std::string>{"E"}));
  // A wait of zero only asks whether the process has ended.
  EXPECT_FALSE(watch.wait(0ms)) << "watch mode ended with the compositor";

  ASSERT_TRUE(sway.restart()) << sway.why();
  ASSERT_EQ(sway.waylandDisplay(), display) << "the new sway took another socket name";
  ASSERT_TRUE(sway.launch("foot", "foot")) << sway.logTail();
  ASSERT_TRUE(sway.message({"fullscreen", "enable"}));
  // Found again within one retry interval (5 s), with room for a loaded machine.
  EXPECT_EQ(watch.readLines(1, 10s), (std::vector<std::string>{kFirstOutput}));
}

// sway's IPC socket held by a program that never answers (sway's own moved aside): the probe
// still ends within a few seconds, having waited for it once, and names the client in front
// by its app_id. Asked each time, the report took several seconds.
TEST(WaylandSilentIpcRunTest, ProbeEndsInTimeAndNamesTheClientByItsAppId) {
  Sway sway;
  TL_REQUIRE_SWAY(sway);
  ASSERT_TRUE(sway.launch("foot", "foot")) << sway.logTail();
  ASSERT_TRUE(sway.message({"fullscreen", "enable"}));
  // The socket's name has parts that differ from run to run, so it is found by its prefix.
  std::filesystem::path ipc;
  for (const auto& entry : std::filesystem::directory_iterator(sway.runtime())) {
    if (entry.path().filename().string().starts_with("sway-ipc.")) ipc = entry.path();
  }
  ASSERT_FALSE(ipc.empty()) << "no sway IPC socket in the runtime folder";
  const auto aside = ipc.string() + ".aside";
  // A renamed socket stays bound to sway, but its old path becomes free for the silent one. This
  // has to follow the last sway.message(), which needs sway to answer.
  std::filesystem::rename(ipc, aside);
  {
    test::DeafSocket deaf(ipc);
    ASSERT_TRUE(deaf.ok());
    HelperOnSway helper(sway);
    // Taken after the helper's copy is made, so that only the probe counts towards the limit.
    const auto started = std::chrono::steady_clock::now();
    const auto run = helper.probe();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 4s) << run.out;
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    const auto lines = linesOf(run.out);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "in front: foot (full screen)") << run.out;
  }
  std::filesystem::rename(aside, ipc);
}

}  // namespace
}  // namespace tunelark
