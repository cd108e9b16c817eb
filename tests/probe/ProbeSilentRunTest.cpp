// The probe beside one service that takes the connection or the call and then never
// answers: each such service costs one bounded wait, so the report still ends whole well
// within a few seconds, with nothing on standard error.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <memory>
#include <ostream>
#include <thread>

#include "support/Adapter.hpp"
#include "support/DeafSocket.hpp"
#include "support/HelperCopy.hpp"
#include "support/Players.hpp"
#include "support/SessionBus.hpp"

namespace tunelark {
namespace {

using namespace std::chrono_literals;
using test::Child;
using test::Environment;
using test::HelperCopy;

// An X server that stops answering: Xvfb, stopped once it listens.
class StoppedXServer {
 public:
  StoppedXServer() : server_({"Xvfb", "-displayfd", "1", "-noreset"}) {
    const auto number = server_.readLines(1, 20s);
    if (number.empty()) return;
    display_ = ":" + number[0];
    server_.signal(SIGSTOP);
  }
  ~StoppedXServer() {
    // Let it go on, so that SIGTERM lets it remove its lock file.
    server_.signal(SIGCONT);
    server_.signal(SIGTERM);
    server_.wait(5s);
  }
  const std::string& display() const { return display_; }

 private:
  Child server_;
  std::string display_;
};

enum class Silent { soundServer, compositor, xServer, kwin, shellExtension };

struct SilentCase {
  const char* name;
  Silent service;
  std::string line;  // a line the report carries all the same
};

void PrintTo(const SilentCase& c, std::ostream* out) {
  *out << c.name;
}

class ProbeSilentServiceRunTest : public testing::TestWithParam<SilentCase> {};

// A program on `bus` that owns `name` and never answers a call (dbus-test-tool's black hole).
std::unique_ptr<Child> blackHole(const test::SessionBus& bus, const std::string& name) {
  auto hole = std::make_unique<Child>(
      std::vector<std::string>{"dbus-test-tool", "black-hole", "--session", "--name=" + name},
      bus.environment());
  const auto owned = [&] {
    return test::runToEnd(
               {"dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner", "string:" + name},
               {}, bus.environment())
               .out.find("boolean true") != std::string::npos;
  };
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!owned() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(50ms);
  }
  return owned() ? std::move(hole) : nullptr;
}

TEST_P(ProbeSilentServiceRunTest, ReportEndsInTimeWithoutIt) {
  const auto& c = GetParam();
  HelperCopy helper(false);
  Environment env;
  std::unique_ptr<test::DeafSocket> socket;
  std::unique_ptr<StoppedXServer> x;
  std::unique_ptr<test::SessionBus> bus;
  std::unique_ptr<Child> hole;
  std::string why;
  switch (c.service) {
    case Silent::soundServer:
    case Silent::compositor: {
      const auto path = helper.folder() / "deaf";
      socket = std::make_unique<test::DeafSocket>(path);
      ASSERT_TRUE(socket->ok());
      if (c.service == Silent::soundServer) {
        env["PULSE_SERVER"] = "unix:" + path.string();
      } else {
        env["WAYLAND_DISPLAY"] = path.string();
      }
      break;
    }
    case Silent::xServer:
      x = std::make_unique<StoppedXServer>();
      if (x->display().empty()) GTEST_SKIP() << "Xvfb did not start";
      env["DISPLAY"] = x->display();
      break;
    case Silent::kwin:
    case Silent::shellExtension:
      bus = test::SessionBus::start(why);
      TL_REQUIRE_SERVICE(bus, why);
      hole = blackHole(*bus, c.service == Silent::kwin ? "org.kde.KWin" : "org.tunelark.Desktop");
      ASSERT_TRUE(hole) << "dbus-test-tool (package dbus-tests) did not take the name";
      env = bus->environment();
      if (c.service == Silent::shellExtension) env["XDG_CURRENT_DESKTOP"] = "GNOME";
      break;
  }

  Child probe(helper.command({"probe"}), helper.environment(env));
  const auto started = std::chrono::steady_clock::now();
  std::string report;
  for (const auto& line : probe.readLines(100, 4s)) report += line + "\n";
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      started + 4s - std::chrono::steady_clock::now());
  EXPECT_EQ(probe.wait(std::max(left, 0ms)), 0) << "not ended after 4 s:\n" << report;
  EXPECT_NE(report.find(c.line + "\n"), std::string::npos) << report;
  EXPECT_NE(report.find("in front: "), std::string::npos) << report;
  EXPECT_EQ(probe.drainErr(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Services, ProbeSilentServiceRunTest,
    testing::Values(
        SilentCase{"SoundServer", Silent::soundServer,
                   "system tap: not on this system (no sound server)"},
        SilentCase{"Compositor", Silent::compositor, "in front: nothing"},
        SilentCase{"XServer", Silent::xServer, "in front: nothing"},
        SilentCase{"KWin", Silent::kwin, "in front: nothing"},
        SilentCase{"ShellExtension", Silent::shellExtension,
                   "GNOME Shell extension tunelark-helper@tunelark: not answering (full-screen "
                   "detection needs it)"}),
    [](const auto& info) { return std::string(info.param.name); });

// A media player that takes the adapter's question and never answers: the adapter's "get"
// leaves it out after a second and reports the player that answers, inside the report's
// limit for the adapter, so the whole report stays within 2 s.
TEST(ProbeSilentPlayerRunTest, PlayerThatAnswersIsReportedBesideOneThatNever) {
  HelperCopy helper(false);
  std::filesystem::copy_file(test::kAdapterScript, helper.script());
  std::filesystem::copy_file(test::kAdapterLibrary, helper.library());
  std::string why;
  const auto bus = test::SessionBus::start(why);
  TL_REQUIRE_SERVICE(bus, why);
  const auto hole = blackHole(*bus, "org.mpris.MediaPlayer2.silent");
  ASSERT_TRUE(hole) << "dbus-test-tool (package dbus-tests) did not take the name";
  const auto player = test::TestPlayer::start(*bus, "heard", why);
  ASSERT_TRUE(player) << why;
  ASSERT_TRUE(player->command("meta\ttitle=Heard"));

  Child probe(helper.command({"probe"}), helper.environment(bus->environment()));
  const auto started = std::chrono::steady_clock::now();
  std::string report;
  for (const auto& line : probe.readLines(100, 4s)) report += line + "\n";
  const auto took = std::chrono::duration<double>(std::chrono::steady_clock::now() - started);
  EXPECT_EQ(probe.wait(1s), 0) << report;
  EXPECT_NE(report.find("now playing (adapter, exit 0): "), std::string::npos) << report;
  EXPECT_NE(report.find("\"Heard\""), std::string::npos) << report;
  EXPECT_EQ(probe.drainErr(), "");
  std::cout << "probe beside a silent player took " << took.count() << " s\n";
}

}  // namespace
}  // namespace tunelark
