/*
 * Runs argument lists through `parseOptions` and checks either the options that come out or the
 * refusal. A refused list gives no options and leaves a reason in `why`, which the other tests
 * print when a good list fails.
 */
#include <gtest/gtest.h>

#include <vector>

#include "adapter/core/Options.hpp"

namespace tunelark::adapter {
namespace {

// Lets a test write its arguments as a braced list. The views stay valid because they point at
// string literals.
std::optional<Options> parse(std::vector<std::string_view> args, std::string& why) {
  return parseOptions(args, why);
}

TEST(OptionsTest, StreamAsTheHelperRunsIt) {
  std::string why;
  const auto o = parse({"stream", "--micros", "--debounce=60"}, why);
  ASSERT_TRUE(o) << why;
  EXPECT_EQ(o->command, Command::kStream);
  EXPECT_TRUE(o->micros);
  // Artwork is on unless --no-artwork turns it off.
  EXPECT_TRUE(o->artwork);
  EXPECT_EQ(o->debounce, std::chrono::milliseconds(60));
}

TEST(OptionsTest, GetWithoutArtwork) {
  std::string why;
  const auto o = parse({"get", "--micros", "--no-artwork"}, why);
  ASSERT_TRUE(o) << why;
  EXPECT_EQ(o->command, Command::kGet);
  EXPECT_FALSE(o->artwork);
  // The default is no debounce; giving --debounce to "get" is refused, as a row further down
  // shows.
  EXPECT_EQ(o->debounce, std::chrono::milliseconds(0));
}

struct Send {
  std::string_view code;
  std::string_view method;
};

class SendTest : public ::testing::TestWithParam<Send> {};

// The code is first turned into a transport value, then `methodOf` gives the MPRIS method name, so
// a mix-up in either step shows here: "2" must end as "PlayPause".
TEST_P(SendTest, EachCodeNamesItsMethod) {
  std::string why;
  const auto o = parse({"send", GetParam().code}, why);
  ASSERT_TRUE(o) << why;
  EXPECT_EQ(o->command, Command::kSend);
  EXPECT_EQ(methodOf(o->transport), GetParam().method);
}

INSTANTIATE_TEST_SUITE_P(Codes, SendTest,
                         ::testing::Values(Send{"0", "Play"}, Send{"1", "Pause"},
                                           Send{"2", "PlayPause"}, Send{"3", "Stop"},
                                           Send{"4", "Next"}, Send{"5", "Previous"}));

class BadOptionsTest : public ::testing::TestWithParam<std::vector<std::string_view>> {};

TEST_P(BadOptionsTest, AreRefusedWithAReason) {
  std::string why;
  EXPECT_FALSE(parseOptions(GetParam(), why));
  EXPECT_FALSE(why.empty());
}

// "send" needs exactly one code from 0 to 5. The row "2x" shows that the whole text must be a
// number, not just its start. A debounce must be a number that is not negative, and an empty value
// does not fall back to the default.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadOptionsTest,
    ::testing::Values(std::vector<std::string_view>{}, std::vector<std::string_view>{"play"},
                      std::vector<std::string_view>{"send"},
                      std::vector<std::string_view>{"send", "6"},
                      std::vector<std::string_view>{"send", "-1"},
                      std::vector<std::string_view>{"send", "2x"},
                      std::vector<std::string_view>{"send", "2", "3"},
                      std::vector<std::string_view>{"stream", "--debounce="},
                      std::vector<std::string_view>{"stream", "--debounce=-5"},
                      std::vector<std::string_view>{"stream", "--debounce=ten"},
                      std::vector<std::string_view>{"get", "--debounce=60"},
                      std::vector<std::string_view>{"stream", "--loud"}));

}  // namespace
}  // namespace tunelark::adapter
