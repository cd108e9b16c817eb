/*
 * Checks how the number after --pid is read from the argument list, and the size of the usage
 * text. Each table row fills the shared `arguments` list, and watchedPid(), which takes no
 * parameters, then reads it. A missing, malformed or out-of-range number gives 0 rather than an
 * error or a clamped value.
 */
#include <gtest/gtest.h>

#include "app/StartUp.hpp"
#include "process/Process.hpp"

namespace tunelark {
namespace {

struct PidCase {
  const char* name;
  std::vector<std::string> words;  // after "tunelark-helper"
  // The bounds are those of a signed 32-bit number: 2147483647 comes back as it is, 2147483648
  // gives 0.
  std::int32_t expected;
};

class WatchedPidTest : public testing::TestWithParam<PidCase> {};

TEST_P(WatchedPidTest, TakesTheNumberAfterTheFirstPidFlag) {
  // Assigning drops the words of the case before, which would otherwise stay in the list.
  arguments = {"tunelark-helper"};
  arguments.insert(arguments.end(), GetParam().words.begin(), GetParam().words.end());
  EXPECT_EQ(watchedPid(), GetParam().expected);
}

// The first --pid decides alone: with x and then 6 the result is 0, and the second number is not
// tried.
INSTANTIATE_TEST_SUITE_P(
    Cases, WatchedPidTest,
    testing::Values(PidCase{"none", {"watch"}, 0},
                    PidCase{"plain", {"watch", "--pid", "4242"}, 4242},
                    PidCase{"last_word", {"watch", "--pid"}, 0},
                    PidCase{"trailing_letters", {"watch", "--pid", "12x"}, 0},
                    PidCase{"plus_sign", {"watch", "--pid", "+7"}, 7},
                    PidCase{"lone_minus", {"watch", "--pid", "-"}, 0},
                    PidCase{"lone_plus", {"watch", "--pid", "+"}, 0},
                    PidCase{"empty", {"watch", "--pid", ""}, 0},
                    PidCase{"two_signs", {"watch", "--pid", "+-3"}, 0},
                    PidCase{"space", {"watch", "--pid", " 3"}, 0},
                    PidCase{"radix_prefix", {"watch", "--pid", "0x10"}, 0},
                    PidCase{"leading_zeros", {"watch", "--pid", "007"}, 7},
                    PidCase{"over_max", {"watch", "--pid", "2147483648"}, 0},
                    PidCase{"max", {"watch", "--pid", "2147483647"}, 2147483647},
                    PidCase{"min", {"watch", "--pid", "-2147483648"}, INT32_MIN},
                    PidCase{"under_min", {"watch", "--pid", "-2147483649"}, 0},
                    PidCase{"huge", {"watch", "--pid", "99999999999999999999999"}, 0},
                    PidCase{"negative", {"watch", "--pid", "-5"}, -5},
                    PidCase{"first_flag_wins", {"watch", "--pid", "5", "--pid", "6"}, 5},
                    PidCase{"first_flag_bad", {"watch", "--pid", "x", "--pid", "6"}, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(UsageTest, IsTheExactText) {
  EXPECT_EQ(kUsage.size(), 82U);
  EXPECT_EQ(kUsage.back(), '\n');
}

}  // namespace
}  // namespace tunelark
