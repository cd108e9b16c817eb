/*
 * Gives `chooseCurrent` lists of candidates and checks which one it picks, by index, or that an
 * empty list gives nothing. The rows spell out the order of preference: playing before not
 * playing, then the latest start among playing ones or the latest play among the others, then the
 * bus name.
 */
#include <gtest/gtest.h>

#include <vector>

#include "adapter/core/PlayerChoice.hpp"

namespace tunelark::adapter {
namespace {

struct Choice {
  std::string name;
  // The two times only rank the players, a larger one being later; 0 means that no start or play
  // was seen.
  std::vector<Candidate> players;
  std::optional<std::string> expected;
};

class ChooseCurrentTest : public ::testing::TestWithParam<Choice> {};

// In the row where none plays, "b" started later (2 against 1), but "a" played last (4 against 3)
// and wins.
TEST_P(ChooseCurrentTest, PicksThePlayerUsersExpect) {
  const auto& c = GetParam();
  const auto chosen = chooseCurrent(c.players);
  if (!c.expected) {
    EXPECT_FALSE(chosen);
    return;
  }
  ASSERT_TRUE(chosen);
  EXPECT_EQ(c.players[*chosen].busName, *c.expected);
}

// Candidates: bus name, playing, started at, played at.
INSTANTIATE_TEST_SUITE_P(
    Cases, ChooseCurrentTest,
    ::testing::Values(
        Choice{"none", {}, std::nullopt}, Choice{"theOnlyOne", {{"b", false, 0, 0}}, "b"},
        Choice{"beforeAnyPlayedTheFirstPlayingInNameOrder",
               {{"d", true, 0, 0}, {"c", false, 0, 0}, {"b", true, 0, 0}},
               "b"},
        Choice{"beforeAnyPlayedNorPlaysTheFirstInNameOrder",
               {{"z", false, 0, 0}, {"a", false, 0, 0}},
               "a"},
        Choice{"theLatestStartWinsAmongPlayingOnes",
               {{"a", true, 3, 3}, {"b", true, 7, 7}, {"c", true, 5, 5}},
               "b"},
        Choice{"oneStartedLaterBeatsOnesThatPlayedBeforeTheAdapterLooked",
               {{"a", true, 0, 0}, {"b", true, 1, 1}},
               "b"},
        Choice{"aPlayingOneBeatsOneThatStartedLaterButStopped",
               {{"a", true, 2, 2}, {"b", false, 9, 10}},
               "a"},
        Choice{"whenNonePlaysTheOneThatPlayedLast",
               {{"a", false, 1, 4}, {"b", false, 2, 3}, {"c", false, 0, 0}},
               "a"},
        Choice{"oneThatPlayedBeatsOneThatNeverDid", {{"a", false, 0, 0}, {"b", false, 5, 6}}, "b"}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace tunelark::adapter
