// Watch mode on KWin: a private headless kwin_wayland with a native full-screen client
// (weston-terminal), everything run as "nobody"; the helper learns the windows through its
// KWin script.
#include <gtest/gtest.h>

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
  Child watch(asNobody(helper.command({"watch"})), helper.environment(kwin.environment()));
  ASSERT_EQ(watch.readLines(2, 10s), (std::vector<std::string>{kHello, "F"})) << watch.drainErr();

  auto terminal = kwin.launch({"weston-terminal", "--fullscreen"});
  // The terminal may show itself before it is full screen; an unchanged record is not sent.
  EXPECT_EQ(watch.readLines(1, 15s), (std::vector<std::string>{kFullOutput})) << watch.drainErr();

  terminal.reset();
  EXPECT_EQ(watch.readLines(1, 10s), (std::vector<std::string>{"F"})) << watch.drainErr();
}

}  // namespace
}  // namespace tunelark
