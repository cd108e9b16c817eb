// Watch mode on a private headless labwc, everything run as "nobody". labwc's windows come
// through the foreign-toplevel protocol with no process id: a window is the watched
// process's own when its app_id is that process's executable name.
#include <gtest/gtest.h>

#include <chrono>

#include "support/HelperCopy.hpp"
#include "support/Labwc.hpp"
#include "support/Nobody.hpp"

namespace tunelark {
namespace {

using namespace std::chrono_literals;
using test::asNobody;
using test::Child;
using test::HelperCopy;
using test::Labwc;

const std::string kSep = "\x1f";
const std::string kHello = "H" + kSep + "0.1.0";
const std::string kFullScreen = "F" + kSep + "0" + kSep + "0" + kSep + "1280" + kSep + "720";

// A copy of the helper that the unprivileged user can run in watch mode on `labwc`.
std::unique_ptr<Child> watchOn(const Labwc& labwc, HelperCopy& helper,
                               const std::vector<std::string>& options = {}) {
  test::giveToNobody(helper.folder());
  helper.play({"hold"});
  std::vector<std::string> words{"watch"};
  words.insert(words.end(), options.begin(), options.end());
  return std::make_unique<Child>(asNobody(helper.command(words)),
                                 helper.environment(labwc.environment()));
}

TEST(LabwcRunTest, FullScreenEntersAndLeaves) {
  Labwc labwc;
  TL_REQUIRE_LABWC(labwc);
  labwc.launch({"foot"});
  HelperCopy helper;
  auto watch = watchOn(labwc, helper);
  ASSERT_EQ(watch->readLines(2, 5s), (std::vector<std::string>{kHello, "F"}));
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    const pid_t full = labwc.launch({"foot", "--fullscreen"});
    EXPECT_EQ(watch->readLines(1, 10s), (std::vector<std::string>{kFullScreen})) << labwc.log();
    // The ordinary foot below comes to the front.
    labwc.close(full);
    EXPECT_EQ(watch->readLines(1, 5s), (std::vector<std::string>{"F"})) << labwc.log();
  }
}

struct Watched {
  const char* name;
  // The watched process: the full-screen foot itself, or another program.
  bool theFullScreenClient;
  std::string second;
};

class LabwcWatchedPidRunTest : public testing::TestWithParam<Watched> {};

// The full-screen window is the watched process's own only through its app_id ("foot", the
// executable's name): then nothing is full screen on another application's behalf.
TEST_P(LabwcWatchedPidRunTest, AppIdDecidesWhoseWindowItIs) {
  Labwc labwc;
  TL_REQUIRE_LABWC(labwc);
  const pid_t full = labwc.launch({"foot", "--fullscreen"});
  const pid_t other = labwc.launch({"sleep", "600"});
  HelperCopy helper;
  // Seen full screen by an unfiltered watch first, so the watch under test starts on a
  // settled desktop.
  auto before = watchOn(labwc, helper);
  ASSERT_EQ(before->readLines(1, 5s), (std::vector<std::string>{kHello}));
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  std::vector<std::string> seen;
  while (std::chrono::steady_clock::now() < deadline &&
         (seen.empty() || seen.back() != kFullScreen)) {
    const auto line = before->readLines(1, 1s);
    seen.insert(seen.end(), line.begin(), line.end());
  }
  ASSERT_FALSE(seen.empty());
  ASSERT_EQ(seen.back(), kFullScreen) << labwc.log();
  const pid_t watched = GetParam().theFullScreenClient ? full : other;
  auto watch = watchOn(labwc, helper, {"--pid", std::to_string(watched)});
  EXPECT_EQ(watch->readLines(2, 5s), (std::vector<std::string>{kHello, GetParam().second}));
}

INSTANTIATE_TEST_SUITE_P(Watched, LabwcWatchedPidRunTest,
                         testing::Values(Watched{"TheFullScreenClient", true, "F"},
                                         Watched{"AnotherProgram", false, kFullScreen}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tunelark
