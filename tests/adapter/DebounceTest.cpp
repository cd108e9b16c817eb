/*
 * Checks when a Debouncer says a change is due, with time points counted from a made-up start so
 * that no test has to sleep. Tests feed it changes, then ask for the deadline or whether a given
 * moment has reached it.
 */
#include <gtest/gtest.h>

#include "adapter/core/Debouncer.hpp"

namespace tunelark::adapter {
namespace {

using namespace std::chrono_literals;

// The test drives the clock: each step is a time point it makes up.
class DebounceTest : public ::testing::Test {
 protected:
  Debouncer::Clock::time_point at(std::chrono::milliseconds offset) { return start_ + offset; }
  Debouncer debouncer_{60ms, 1000ms};
  Debouncer::Clock::time_point start_{std::chrono::hours(1)};
};

TEST_F(DebounceTest, NothingIsDueWithoutAChange) {
  EXPECT_FALSE(debouncer_.deadline());
  EXPECT_FALSE(debouncer_.due(at(10s)));
}

TEST_F(DebounceTest, DueOnlyAfterTheQuietTimeSinceTheLastChange) {
  debouncer_.changed(at(0ms));
  debouncer_.changed(at(40ms));
  debouncer_.changed(at(90ms));
  // The last change at 90 ms plus 60 ms of quiet gives 150 ms, and the deadline itself already
  // counts as due.
  EXPECT_FALSE(debouncer_.due(at(149ms)));
  EXPECT_TRUE(debouncer_.due(at(150ms)));
  EXPECT_EQ(debouncer_.deadline(), at(150ms));
}

TEST_F(DebounceTest, ReportedClearsThePendingChange) {
  debouncer_.changed(at(0ms));
  debouncer_.reported();
  EXPECT_FALSE(debouncer_.due(at(1s)));
  debouncer_.changed(at(2s));
  EXPECT_EQ(debouncer_.deadline(), at(2060ms));
}

TEST_F(DebounceTest, EndlessChangesAreStillReportedAfterTheLongestWait) {
  // Changes 50 ms apart never leave 60 ms of quiet, so only the longest wait of 1000 ms, counted
  // from the first change, can set the deadline.
  for (int ms = 0; ms <= 1500; ms += 50) {
    debouncer_.changed(at(std::chrono::milliseconds(ms)));
    if (ms < 1000) {
      EXPECT_FALSE(debouncer_.due(at(std::chrono::milliseconds(ms))));
    }
  }
  EXPECT_EQ(debouncer_.deadline(), at(1000ms));
}

TEST(DebounceZeroTest, ZeroQuietTimeIsDueAtOnce) {
  Debouncer debouncer(0ms, 0ms);
  const auto now = Debouncer::Clock::time_point(5s);
  debouncer.changed(now);
  EXPECT_TRUE(debouncer.due(now));
}

}  // namespace
}  // namespace tunelark::adapter
