#include <gtest/gtest.h>

#include "probe/ReportText.hpp"

namespace tunelark {
namespace {

struct TextCase {
  const char* name;
  std::string bytes;
  std::string expected;
};

class AdapterOutputTextTest : public testing::TestWithParam<TextCase> {};

TEST_P(AdapterOutputTextTest, TrimsCutsOrSaysNothing) {
  EXPECT_EQ(adapterOutputText(GetParam().bytes), GetParam().expected);
}

const std::string kThousand(1000, 'x');
const std::string kAccented = "e\xCC\x81";  // e and a combining acute accent: one character

std::string repeat(const std::string& unit, int times) {
  std::string text;
  for (int i = 0; i < times; ++i) text += unit;
  return text;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AdapterOutputTextTest,
    testing::Values(
        TextCase{"empty", "", "nothing"}, TextCase{"white_only", " \n\t\r\n ", "nothing"},
        TextCase{"not_utf8", "ok\xFF", "nothing"},
        TextCase{"blank_lines_around", "\n\n  line one\nline two  \r\n\n", "line one\nline two"},
        TextCase{"unicode_blanks_around", "\xE2\x80\xA8\xC2\xA0hi\xC2\x85", "hi"},
        TextCase{"thousand_cut_to_300", std::string("\n").append(kThousand).append("\n"),
                 std::string(300, 'x')},
        TextCase{"exactly_300_kept", std::string(300, 'y'), std::string(300, 'y')},
        TextCase{"combining_marks_count_once", repeat(kAccented, 301), repeat(kAccented, 300)},
        TextCase{"flags_are_pairs", repeat("\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7", 301),
                 repeat("\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7", 300)},
        TextCase{"joined_emoji_once", repeat("\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x92\xBB", 301),
                 repeat("\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x92\xBB", 300)},
        TextCase{"crlf_is_one", std::string("a").append(repeat("\r\n", 299)).append("bc"),
                 std::string("a").append(repeat("\r\n", 299))}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tunelark
