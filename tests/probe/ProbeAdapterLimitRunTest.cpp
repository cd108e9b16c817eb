// The probe's adapter run has a time limit: a "get" that never ends holds the report up for
// 1.5 s at most, so that the whole report stays within 2 s.
#include <gtest/gtest.h>

#include "support/HelperCopy.hpp"

namespace tunelark {
namespace {

using namespace std::chrono_literals;
using test::HelperCopy;
using Clock = std::chrono::steady_clock;

TEST(ProbeAdapterLimitTest, AdapterThatNeverAnswersIsEndedAfterOneAndAHalfSeconds) {
  HelperCopy helper;
  helper.play({"out half an answer", "hold"});
  const auto started = Clock::now();
  const auto run = test::runToEnd(helper.command({"probe"}), {}, helper.environment());
  const auto took = std::chrono::duration<double>(Clock::now() - started).count();
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  EXPECT_NE(run.out.find("\nnow playing: the adapter gave no answer in 1.5 s\nin front: nothing\n"),
            std::string::npos)
      << run.out;
  EXPECT_GE(took, 1.4);
  EXPECT_LT(took, 4.0);
  std::cout << "probe with a hanging adapter took " << took << " s\n";
}

}  // namespace
}  // namespace tunelark
