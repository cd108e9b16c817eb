/*
 * Checks the exact bytes made by the helpers that prepare output records: cleaning one field,
 * cleaning a whole line, joining fields to a tag, hashing and hexadecimal form. The two cleaning
 * helpers are driven by tables whose rows each become a named test; the others are plain tests,
 * and no state is shared. Field cleaning replaces breaks and trims the ends, while line cleaning
 * replaces breaks and keeps all else, so the two tables are best read side by side.
 */
#include <gtest/gtest.h>

#include <limits>

#include "output/Output.hpp"
#include "output/Values.hpp"
#include "process/Version.hpp"

namespace tunelark {
namespace {

// Literals in the table are split after an escape such as \x0b because a hex escape swallows any
// hex digit that follows, as the letter b would be.
struct FieldCase {
  const char* name;
  std::optional<std::string_view> input;
  std::string_view expected;
};

class FieldTest : public testing::TestWithParam<FieldCase> {};

TEST_P(FieldTest, SanitisesOneField) {
  EXPECT_EQ(field(GetParam().input), GetParam().expected);
}

// A break sequence becomes one space however many bytes it has, and runs are not merged: "a\r\nb"
// gives two spaces. At the ends breaks go as spaces do, so a field of breaks alone comes out
// empty, just like an absent one.
INSTANTIATE_TEST_SUITE_P(
    Cases, FieldTest,
    testing::Values(FieldCase{"absent", std::nullopt, ""}, FieldCase{"empty", "", ""},
                    FieldCase{"inner_breaks",
                              "a\tb\x1f"
                              "c\nd",
                              "a b c d"},
                    FieldCase{"crlf_two_spaces", "a\r\nb", "a  b"},
                    FieldCase{"inner_runs_kept", "  a  b  ", "a  b"},
                    FieldCase{"only_breaks", "\n\r\t\x1f", ""},
                    // Every character that some line reader splits on.
                    FieldCase{"all_line_breaks",
                              "a\x0b"
                              "b\x0c"
                              "c\x1c"
                              "d\x1d"
                              "e\x1e"
                              "f\xC2\x85"
                              "g\xE2\x80\xA8"
                              "h\xE2\x80\xA9"
                              "i",
                              "a b c d e f g h i"},
                    FieldCase{"breaks_trimmed_at_ends", "\xE2\x80\xA8\x0bx\xC2\x85\x1c", "x"},
                    // Near the break sequences, yet other characters: U+0084, U+2027, U+202A.
                    FieldCase{"neighbours_kept", "\xC2\x84\xE2\x80\xA7\xE2\x80\xAA",
                              "\xC2\x84\xE2\x80\xA7\xE2\x80\xAA"},
                    FieldCase{"cut_sequence_kept", "x\xE2\x80", "x\xE2\x80"},
                    // U+00A0, U+2003, U+3000 and U+202F are Zs; U+200B is not.
                    FieldCase{"unicode_spaces", "\xC2\xA0\xE2\x80\x83x\xE3\x80\x80\xE2\x80\xAF",
                              "x"},
                    FieldCase{"zero_width_kept", "\xE2\x80\x8Bx", "\xE2\x80\x8Bx"},
                    FieldCase{"non_ascii_kept", " caf\xC3\xA9 ", "caf\xC3\xA9"},
                    FieldCase{"invalid_utf8_kept", " \xFF ", "\xFF"}),
    [](const auto& info) { return std::string(info.param.name); });

struct OneLineCase {
  const char* name;
  std::string_view input;
  std::string_view expected;
};

class OneLineTest : public testing::TestWithParam<OneLineCase> {};

TEST_P(OneLineTest, ReplacesLineBreaksOnly) {
  EXPECT_EQ(oneLine(GetParam().input), GetParam().expected);
}

// One space stands for each break, ends included: the six control bytes after "b" leave six
// trailing spaces. Nothing is trimmed here, unlike in a field.
INSTANTIATE_TEST_SUITE_P(
    Cases, OneLineTest,
    testing::Values(OneLineCase{"plain", "a b", "a b"},
                    OneLineCase{"ascii_breaks", "\na\rb\x0b\x0c\x1c\x1d\x1e\x1f", " a b      "},
                    OneLineCase{"unicode_breaks", "\xC2\x85x\xE2\x80\xA8y\xE2\x80\xA9", " x y "},
                    // Tabs, outer spaces and invalid bytes are not line breaks.
                    OneLineCase{"rest_kept", " \ta\xFF ", " \ta\xFF "}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TaggedTest, JoinsTagAndFields) {
  EXPECT_EQ(tagged("F"), "F");
  // Pins the version text too, so a change of kVersion needs a change here.
  EXPECT_EQ(tagged("H", {kVersion}),
            "H\x1f"
            "0.1.0");
  // The empty middle field leaves two separators in a row, so "c" keeps its place as the third
  // field.
  EXPECT_EQ(tagged("P", {"a", "", "c"}),
            "P\x1f"
            "a\x1f\x1f"
            "c");
}

// With no bytes to mix in, an FNV hash is just its starting value, so the first check pins that
// value and the second the mixing.
TEST(FnvTest, UsesItsOwnStartingValue) {
  EXPECT_EQ(hex(fnv(std::string_view())), "14650fb0739d0383");
  EXPECT_EQ(hex(fnv(std::string_view("abc"))), "e16801510db89efd");
}

TEST(HexTest, SixteenLowercaseDigits) {
  EXPECT_EQ(hex(0), "0000000000000000");
  EXPECT_EQ(hex(std::numeric_limits<std::uint64_t>::max()), "ffffffffffffffff");
  // Three digits get thirteen zeros in front, which keeps the width fixed at sixteen.
  EXPECT_EQ(hex(0xABC), "0000000000000abc");
}

TEST(UptimeTest, IsMonotonic) {
  const double a = uptime();
  const double b = uptime();
  EXPECT_GT(a, 0.0);
  // Equality is allowed because both calls may fall within one clock tick.
  EXPECT_LE(a, b);
}

}  // namespace
}  // namespace tunelark
