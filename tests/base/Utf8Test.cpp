/*
 * Checks UTF-8 repair, decoding and validation. The repair cases form a table run through one
 * parameterized test; the decoding test asks about offsets in a single string that mixes one-,
 * two- and four-byte sequences.
 */
#include <gtest/gtest.h>

#include "base/Utf8.hpp"

namespace tunelark {
namespace {

struct Utf8Case {
  const char* name;
  std::string input;
  std::string expected;
};

class RepairUtf8Test : public testing::TestWithParam<Utf8Case> {};

TEST_P(RepairUtf8Test, ReplacesEveryBadByte) {
  EXPECT_EQ(repairUtf8(GetParam().input), GetParam().expected);
}

// U+FFFD, the replacement character, as its three UTF-8 bytes. One stands in for each bad byte,
// not for each bad sequence: the three-byte surrogate expects three.
const std::string kBad = "\xEF\xBF\xBD";

INSTANTIATE_TEST_SUITE_P(
    Cases, RepairUtf8Test,
    testing::Values(Utf8Case{"ascii", "abc", "abc"},
                    Utf8Case{"valid_multibyte", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xB5",
                             "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xB5"},
                    Utf8Case{"lone_continuation", "\x80", kBad},
                    Utf8Case{"overlong_slash", "\xC0\xAF", kBad + kBad},
                    Utf8Case{"surrogate", "\xED\xA0\x80", kBad + kBad + kBad},
                    Utf8Case{"above_max", "\xF4\x90\x80\x80", kBad + kBad + kBad + kBad},
                    Utf8Case{"truncated_at_end", "a\xE2\x82", "a" + kBad + kBad}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DecodeTest, ReadsForwardAndBackward) {
  // Offsets are bytes: "a" is at 0, U+00E9 at 1 and 2, U+1F3B5 at 3 to 6.
  const std::string text = "a\xC3\xA9\xF0\x9F\x8E\xB5";
  EXPECT_EQ(decodeAt(text, 1).code, U'\u00E9');
  EXPECT_EQ(decodeAt(text, 1).length, 2U);
  EXPECT_EQ(decodeAt(text, 2).length, 0U);  // a continuation byte starts nothing
  EXPECT_EQ(decodeBefore(text, text.size()).code, U'\U0001F3B5');
  EXPECT_EQ(decodeBefore(text, 3).code, U'\u00E9');
  EXPECT_EQ(decodeBefore(text, 2).length, 0U);  // cuts a sequence in half
  EXPECT_TRUE(isValidUtf8(text));
  // Five bytes keep just two of the last sequence's four.
  EXPECT_FALSE(isValidUtf8(text.substr(0, 5)));
}

}  // namespace
}  // namespace tunelark
