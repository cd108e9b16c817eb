#include <gtest/gtest.h>

#include <limits>

#include "app/Globals.hpp"
#include "output/Output.hpp"
#include "output/Values.hpp"

namespace tunelark {
namespace {

struct FieldCase {
  const char* name;
  std::optional<std::string_view> input;
  std::string_view expected;
};

class FieldTest : public testing::TestWithParam<FieldCase> {};

TEST_P(FieldTest, SanitisesOneField) {
  EXPECT_EQ(field(GetParam().input), GetParam().expected);
}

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
                    // U+00A0, U+2003, U+3000 and U+202F are Zs; U+200B is not.
                    FieldCase{"unicode_spaces", "\xC2\xA0\xE2\x80\x83x\xE3\x80\x80\xE2\x80\xAF",
                              "x"},
                    FieldCase{"zero_width_kept", "\xE2\x80\x8Bx", "\xE2\x80\x8Bx"},
                    FieldCase{"non_ascii_kept", " caf\xC3\xA9 ", "caf\xC3\xA9"},
                    FieldCase{"invalid_utf8_kept", " \xFF ", "\xFF"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TaggedTest, JoinsTagAndFields) {
  EXPECT_EQ(tagged("F"), "F");
  EXPECT_EQ(tagged("H", {kVersion}),
            "H\x1f"
            "0.1.0");
  EXPECT_EQ(tagged("P", {"a", "", "c"}),
            "P\x1f"
            "a\x1f\x1f"
            "c");
}

TEST(FnvTest, UsesItsOwnStartingValue) {
  EXPECT_EQ(hex(fnv(std::string_view())), "14650fb0739d0383");
  EXPECT_EQ(hex(fnv(std::string_view("abc"))), "e16801510db89efd");
}

TEST(HexTest, SixteenLowercaseDigits) {
  EXPECT_EQ(hex(0), "0000000000000000");
  EXPECT_EQ(hex(std::numeric_limits<std::uint64_t>::max()), "ffffffffffffffff");
  EXPECT_EQ(hex(0xABC), "0000000000000abc");
}

TEST(UptimeTest, IsMonotonic) {
  const double a = uptime();
  const double b = uptime();
  EXPECT_GT(a, 0.0);
  EXPECT_LE(a, b);
}

}  // namespace
}  // namespace tunelark
