// Watch mode on KWin: a private headless kwin_wayland with a native full-screen client
// (weston-terminal), everything run as "nobody"; the helper learns the windows through its
// KWin script.
#include <gtest/gtest.h>
#include <signal.h>

#include "support/HelperCopy.hpp"
#include "support/KWin.hpp"
#include "support/Sway.hpp"

namespace tunelark {
namespace {

using namespace std::chrono_literals;
using test::asNobody;
using test::Child;
using test::HelperCopy;
using test::KWin;

const std::string kSep = "\x1f";
const std::string kHello = "H" + kSep + "0.1.0";
const std::string kFullOutput = "F" + kSep + "0" + kSep + "0" + kSep + "1280" + kSep + "720";

TEST(KWinRunTest, FullScreenClientComesAndGoes) {
  KWin kwin;
  TL_REQUIRE_KWIN(kwin);
  RecordProperty("kwin", kwin.version());
  HelperCopy helper;
  test::giveToNobody(helper.folder());
  helper.play({"hold"});
  const auto watch = [&] {
    return std::make_unique<Child>(asNobody(helper.command({"watch"})),
                                   helper.environment(kwin.environment()));
  };
  auto first = watch();
  ASSERT_EQ(first->readLines(2, 10s), (std::vector<std::string>{kHello, "F"})) << first->drainErr();

  auto terminal = kwin.launch({"weston-terminal", "--fullscreen"});
  // The terminal may show itself before it is full screen; an unchanged record is not sent.
  EXPECT_EQ(first->readLines(1, 15s), (std::vector<std::string>{kFullOutput})) << first->drainErr();

  // A run that ends without a word leaves its script in KWin; the next run unloads it.
  const std::string left = "tunelark-helper-" + std::to_string(first->pid());
  ASSERT_TRUE(kwin.scriptLoaded(left));
  first->signal(SIGKILL);
  first->wait(5s);
  auto second = watch();
  EXPECT_EQ(second->readLines(2, 10s), (std::vector<std::string>{kHello, kFullOutput}))
      << second->drainErr();
  EXPECT_FALSE(kwin.scriptLoaded(left));

  // A probe beside watch mode keeps to its own script.
  helper.play({});
  const auto probe = test::runToEnd(asNobody(helper.command({"probe"})), {},
                                    helper.environment(kwin.environment()));
  EXPECT_EQ(probe.status, 0);
  EXPECT_NE(probe.out.find("screen 0,0 1280x720 (main)\nin front: "
                           "org.freedesktop.weston.wayland-terminal (full screen)\n"),
            std::string::npos)
      << probe.out;

  terminal.reset();
  EXPECT_EQ(second->readLines(1, 10s), (std::vector<std::string>{"F"})) << second->drainErr();
}

}  // namespace
}  // namespace tunelark
