#include <gtest/gtest.h>

#include "base/Whitespace.hpp"

namespace tunelark {
namespace {

struct TrimCase {
  const char* name;
  std::string_view text;
  std::string_view blank;   // trimmed by isBlank
  std::string_view breaks;  // trimmed by isBlankOrBreak
};

class TrimTest : public testing::TestWithParam<TrimCase> {};

TEST_P(TrimTest, TrimsEachSetAtBothEnds) {
  EXPECT_EQ(trimmed(GetParam().text, isBlank), GetParam().blank);
  EXPECT_EQ(trimmed(GetParam().text, isBlankOrBreak), GetParam().breaks);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TrimTest,
    testing::Values(
        TrimCase{"empty", "", "", ""}, TrimCase{"inner_kept", " a \t b ", "a \t b", "a \t b"},
        // Line breaks count only in the second set.
        TrimCase{"line_breaks", "\n x\r\n", "\n x\r\n", "x"},
        TrimCase{"unicode_breaks", "\xC2\x85x\xE2\x80\xA8", "\xC2\x85x\xE2\x80\xA8", "x"},
        // U+00A0 and U+3000 are space separators; U+200B and U+001F are not.
        TrimCase{"unicode_spaces", "\xC2\xA0x\xE3\x80\x80", "x", "x"},
        TrimCase{"not_white", "\xE2\x80\x8Bx\x1f", "\xE2\x80\x8Bx\x1f", "\xE2\x80\x8Bx\x1f"},
        // Trimming stops at bytes that are not UTF-8 and keeps them.
        TrimCase{"invalid_kept", " \xFF \xFF ", "\xFF \xFF", "\xFF \xFF"},
        TrimCase{"cut_sequence_kept", " x\xE2\x80", "x\xE2\x80", "x\xE2\x80"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tunelark
