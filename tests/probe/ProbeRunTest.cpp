// The diagnostics report of the built executable, against a private sound server (of each
// kind: PulseAudio, PipeWire) and X server, with the fake adapter beside a copy of the
// executable.
#include <gtest/gtest.h>
#include <sys/utsname.h>

#include <algorithm>
#include <csignal>
#include <map>

#include "support/HelperCopy.hpp"
#include "support/SoundService.hpp"
#include "support/XServer.hpp"

namespace tunelark {
namespace {

using namespace std::chrono_literals;
using test::Child;
using test::Environment;
using test::HelperCopy;
using test::SoundDevice;
using test::SoundKind;
using test::SoundService;
using test::TestWindow;
using test::XServer;
using test::XServerOptions;

std::string firstLine() {
  utsname names{};
  uname(&names);
  return std::string("tunelark-helper 0.1.0, Linux ") + names.release;
}

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t at; (at = text.find('\n', start)) != std::string::npos; start = at + 1) {
    lines.push_back(text.substr(start, at - start));
  }
  if (start < text.size()) lines.push_back(text.substr(start) + "(no line feed)");
  return lines;
}

// Runs the probe of `helper` and gives its lines; its status must be 0 and its error empty.
std::vector<std::string> probe(const HelperCopy& helper, const Environment& extra = {}) {
  const auto run = test::runToEnd(helper.command({"probe"}), {}, helper.environment(extra));
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  return linesOf(run.out);
}

// The sound server of each kind and the two-display X server that the cases share.
class ProbeRunTest : public testing::TestWithParam<SoundKind> {
 protected:
  static void SetUpTestSuite() { x_ = new XServer(XServerOptions{.twoMonitors = true}); }
  static void TearDownTestSuite() {
    delete x_;
    sound_.clear();
  }
  void SetUp() override {
    auto& server = sound_[GetParam()];
    if (!server) {
      server = test::startSoundService(GetParam(), {SoundDevice::sink("one", "Speakers One"),
                                                    SoundDevice::sink("two", "Speakers Two"),
                                                    SoundDevice::silentSource("mic1", "Mic One"),
                                                    SoundDevice::silentSource("mic2", "Mic Two")});
      if (server->started()) {
        EXPECT_TRUE(server->setDefaultSink("two"));
        EXPECT_TRUE(server->setDefaultSource("mic2"));
      }
    }
    server_ = server.get();
    TUNELARK_REQUIRE_SOUND(*server_);
    TL_REQUIRE_X(*x_);
  }
  static Environment services() {
    Environment env = server_->environment();
    for (const auto& [name, value] : x_->environment()) env[name] = value;
    return env;
  }
  // A window of this test in front, on the main (right) display.
  std::unique_ptr<TestWindow> front(const std::string& className) {
    auto window = std::make_unique<TestWindow>(*x_, className);
    EXPECT_TRUE(test::waitFor([&] { return test::activeWindowOf(x_->display()) == window->id(); }))
        << "the window manager did not activate the window";
    EXPECT_TRUE(x_->run({"wmctrl", "-i", "-r", window->idText(), "-e", "0,700,20,300,200"}));
    return window;
  }
  static std::map<SoundKind, std::unique_ptr<SoundService>> sound_;
  static SoundService* server_;  // the one of this case's kind
  static XServer* x_;
};

std::map<SoundKind, std::unique_ptr<SoundService>> ProbeRunTest::sound_;
SoundService* ProbeRunTest::server_ = nullptr;
XServer* ProbeRunTest::x_ = nullptr;

TEST_P(ProbeRunTest, WholeReport) {
  HelperCopy helper;
  helper.play({R"(out {"type":"data","payload":{"title":"A Song"}})"});
  auto window = front("Front");
  EXPECT_EQ(probe(helper, services()),
            (std::vector<std::string>{
                firstLine(),
                "sound output devices: 2",
                "  Speakers One",
                "  Speakers Two",
                "  default output: Speakers Two",
                "sound input devices: 2",
                "  Mic One",
                "  Mic Two",
                "  default input: Mic Two",
                "system tap: available (PulseAudio-compatible sound server)",
                R"(now playing (adapter, exit 0): {"type":"data","payload":{"title":"A Song"}})",
                // In the server's order, which puts the primary monitor first.
                "screen 0,0 640x800 (main)",
                "screen -640,0 640x800",
                "in front: Front",
            }));
  const auto calls = helper.calls();
  ASSERT_EQ(calls.size(), 1U);
  EXPECT_EQ(calls[0][0], helper.script().string());
  EXPECT_EQ(std::vector<std::string>(calls[0].begin() + 2, calls[0].end()),
            (std::vector<std::string>{"get", "--micros", "--no-artwork"}));
}

TEST_P(ProbeRunTest, FullScreenInFront) {
  HelperCopy helper;
  auto window = front("Wide");
  ASSERT_TRUE(x_->run({"wmctrl", "-i", "-r", window->idText(), "-b", "add,fullscreen"}));
  const auto lines = probe(helper, services());
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "in front: Wide (full screen)");
}

INSTANTIATE_TEST_SUITE_P(Servers, ProbeRunTest, testing::ValuesIn(test::kSoundKinds),
                         [](const auto& info) { return test::nameOf(info.param); });

TEST(ProbeAloneRunTest, NoServicesAndNoAdapter) {
  HelperCopy helper(false);
  EXPECT_EQ(probe(helper), (std::vector<std::string>{
                               firstLine(),
                               "sound output devices: 0",
                               "  default output: none",
                               "sound input devices: 0",
                               "  default input: none",
                               "system tap: not on this system (no sound server)",
                               "now playing: no adapter beside the helper",
                               "in front: nothing",
                           }));
}

// An X server that wants a cookie, as Xwayland does. With the cookie $XAUTHORITY names the
// probe sees its screen; with a file that is gone (the old cookie after a Shell restart) it
// sees none and, like every report, writes nothing on standard error: the server's refusal is
// no text of this program's.
TEST(ProbeCookieRunTest, ScreenWithTheCookieAndNoForeignTextWithout) {
  test::TempFolder folder;
  const std::string cookie = "6c1ee0a3b27f4d1e9e38a5c40d7b2f61";
  const auto serverFile = (folder.path() / "server").string();
  const auto clientFile = (folder.path() / "client").string();
  ASSERT_EQ(test::runToEnd({"xauth", "-f", serverFile, "add", ":0", ".", cookie}).status, 0);
  Child server(
      {"Xvfb", "-displayfd", "1", "-auth", serverFile, "-noreset", "-screen", "0", "1024x768x24"});
  const auto number = server.readLines(1, 20s);
  if (number.empty()) GTEST_SKIP() << "Xvfb did not start";
  const std::string display = ":" + number[0];
  ASSERT_EQ(test::runToEnd({"xauth", "-f", clientFile, "add", display, ".", cookie}).status, 0);

  HelperCopy helper(false);
  const auto screen = [&](const std::string& authority) {
    const auto lines = probe(helper, {{"DISPLAY", display}, {"XAUTHORITY", authority}});
    return std::count(lines.begin(), lines.end(), "screen 0,0 1024x768 (main)");
  };
  EXPECT_EQ(screen(clientFile), 1);
  EXPECT_EQ(screen((folder.path() / "gone").string()), 0);
  server.signal(SIGTERM);
  server.wait(5s);
}

struct AdapterCase {
  const char* name;
  std::vector<std::string> instructions;
  std::string line;  // may hold a line break
};

class ProbeAdapterTest : public testing::TestWithParam<AdapterCase> {};

// The report without sound server and X server around `adapterLine`.
std::string reportAlone(const std::string& adapterLine) {
  return firstLine() +
         "\nsound output devices: 0\n  default output: none\nsound input devices: 0\n"
         "  default input: none\nsystem tap: not on this system (no sound server)\n" +
         adapterLine + "\nin front: nothing\n";
}

const std::string k1000 = [] {
  std::string text;
  for (int i = 0; i < 100; ++i) text += "abcdefghi" + std::to_string(i % 10);
  return text;
}();

std::vector<std::string> repeated(const std::string& instruction, int times) {
  return std::vector<std::string>(std::size_t(times), instruction);
}

std::vector<std::string> joined(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST_P(ProbeAdapterTest, AdapterLine) {
  HelperCopy helper;
  helper.play(GetParam().instructions);
  const auto run = test::runToEnd(helper.command({"probe"}), {}, helper.environment());
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out, reportAlone(GetParam().line));
}

INSTANTIATE_TEST_SUITE_P(
    Runs, ProbeAdapterTest,
    testing::Values(
        AdapterCase{"silent_exit_1", {"exit 1"}, "now playing (adapter, exit 1): nothing"},
        AdapterCase{"white_space_only",
                    {"out  \\t ", "err \\n\\r\\n"},
                    "now playing (adapter, exit 0): nothing"},
        AdapterCase{"thousand_characters_between_blank_lines",
                    {"out ", "out ", "out " + k1000, "out ", "out "},
                    "now playing (adapter, exit 0): " + k1000.substr(0, 300)},
        AdapterCase{"error_output_counts",
                    {"err no player\\n", "exit 3"},
                    "now playing (adapter, exit 3): no player"},
        AdapterCase{"line_break_inside_kept",
                    {"out one", "out two"},
                    "now playing (adapter, exit 0): one\ntwo"},
        AdapterCase{"not_utf8", {"out \\xff\\xfe"}, "now playing (adapter, exit 0): nothing"},
        // More than a pipe holds, on both streams: the report must not block.
        AdapterCase{"more_than_a_pipe_holds",
                    joined(repeated("out " + k1000, 200), repeated("err " + k1000, 100)),
                    "now playing (adapter, exit 0): " + k1000.substr(0, 300)}),
    [](const auto& info) { return std::string(info.param.name); });

// An environment so large that the program itself just starts while the adapter's run, with
// its longer argument list, is refused by the system.
TEST(ProbeLaunchFailureTest, AdapterThatWouldNotStart) {
  HelperCopy helper;
  const auto padded = [&](std::size_t size) {
    Environment env = helper.environment();
    // Linux refuses any one environment text above 128 KiB.
    for (int i = 0; size > 0; ++i) {
      const std::size_t part = std::min<std::size_t>(size, 100000);
      env["TUNELARK_TEST_PAD" + std::to_string(i)] = std::string(part, 'x');
      size -= part;
    }
    return env;
  };
  // "version" is two characters longer than "probe", so the size found leaves the probe
  // room to start.
  const auto starts = [&](std::size_t size) {
    try {
      return test::runToEnd(helper.command({"version"}), {}, padded(size)).status == 0;
    } catch (const std::exception&) {
      return false;
    }
  };
  std::size_t fits = 0, fails = std::size_t(64) << 20;
  ASSERT_TRUE(starts(fits));
  ASSERT_FALSE(starts(fails));
  while (fails - fits > 1) {
    const auto middle = fits + (fails - fits) / 2;
    (starts(middle) ? fits : fails) = middle;
  }
  const auto run = test::runToEnd(helper.command({"probe"}), {}, padded(fits));
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out,
            reportAlone("now playing: the adapter would not start (Argument list too long)"));
  EXPECT_TRUE(helper.calls().empty());
}

}  // namespace
}  // namespace tunelark
