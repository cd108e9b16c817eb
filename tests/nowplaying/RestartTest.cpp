// The follower's restarts: slow (real 3 s delays), so labelled integration.
#include <gtest/gtest.h>

#include "FakeAdapter.hpp"

namespace tunelark::test {
namespace {

TEST(Restart, AdapterThatExitsAtOnceRunsAgainEveryThreeSeconds) {
  NowPlayingSetting setting;
  setting.adapter.script({R"(out {"type":"data","payload":{"title":"Same"}})", "exit 3"});
  setting.start();
  const auto calls = setting.adapter.waitForCalls(3, 8s);
  ASSERT_EQ(calls.size(), 3u);
  for (std::size_t i = 1; i < calls.size(); ++i) {
    const double gap = calls[i].time - calls[i - 1].time;
    EXPECT_GE(gap, 2.95) << "run " << i;
    EXPECT_LT(gap, 4.0) << "run " << i;
  }
  // Each run repeats the same record: state and last outlive a restart.
  EXPECT_EQ(setting.records("N").size(), 1u);
  EXPECT_TRUE(setting.records("L").empty());
}

TEST(Restart, LaunchFailureIsNeverRetried) {
  NowPlayingSetting setting;
  setting.adapter.script({"exit 0"});
  setting.startWithOversizedEnvironment();
  ASSERT_EQ(setting.waitForRecords("L", 1).size(), 1u);
  std::this_thread::sleep_for(3500ms);
  EXPECT_TRUE(setting.adapter.calls().empty());
  EXPECT_EQ(setting.records("L").size(), 1u);
}

}  // namespace
}  // namespace tunelark::test
