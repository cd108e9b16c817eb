/*
 * Checks that splitFields gives one field more than there are separators, so an empty line gives
 * one empty field and two separators alone give three.
 */
#include <gtest/gtest.h>

#include "base/Fields.hpp"

namespace tunelark {
namespace {

struct SplitCase {
  const char* name;
  // The views and the expected fields point to string literals, which live for the whole run.
  std::string_view line;
  std::string_view separator;
  std::vector<std::string_view> fields;
};

class SplitTest : public testing::TestWithParam<SplitCase> {};

TEST_P(SplitTest, OneFieldMoreThanSeparators) {
  EXPECT_EQ(splitFields(GetParam().line, GetParam().separator), GetParam().fields);
}

// The literal in the row named three is broken before its 2, since \x1f2 would be read as one
// longer hex escape.
INSTANTIATE_TEST_SUITE_P(
    Cases, SplitTest,
    testing::Values(SplitCase{"empty", "", "\x1f", {""}},
                    SplitCase{"no_separator", "read", "\x1f", {"read"}},
                    SplitCase{"three",
                              "ctl\x1fp\x1f"
                              "2",
                              "\x1f",
                              {"ctl", "p", "2"}},
                    SplitCase{"empty_at_ends_and_between", "\x1f\x1f", "\x1f", {"", "", ""}},
                    SplitCase{"longer_separator", "a::b:c", "::", {"a", "b:c"}},
                    SplitCase{"tab", "meta\ttitle=x", "\t", {"meta", "title=x"}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tunelark
