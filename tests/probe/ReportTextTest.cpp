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
        TextCase{"bengali_vowel_sign_counts_once", repeat("\xE0\xA6\x95\xE0\xA6\xBF", 301),
                 repeat("\xE0\xA6\x95\xE0\xA6\xBF", 300)},
        TextCase{"crlf_is_one", std::string("a").append(repeat("\r\n", 299)).append("bc"),
                 std::string("a").append(repeat("\r\n", 299))}),
    [](const auto& info) { return std::string(info.param.name); });

struct Cluster {
  const char* name;
  std::string unit;   // text a reader sees as `seen` characters
  std::size_t seen;   // how many
  std::string first;  // the first of them
};

// Each unit, repeated, is cut between units and never inside one.
class FirstCharactersTest : public testing::TestWithParam<Cluster> {};

TEST_P(FirstCharactersTest, CutsOnlyBetweenWhatAReaderSeesAsCharacters) {
  const auto& c = GetParam();
  const std::string three = repeat(c.unit, 3);
  EXPECT_EQ(firstCharacters(three, 2 * c.seen), repeat(c.unit, 2));
  EXPECT_EQ(firstCharacters(three + "z", 3 * c.seen), three);
  EXPECT_EQ(firstCharacters(three, 3 * c.seen + 1), three);
  EXPECT_EQ(firstCharacters(c.unit, 1), c.first);
  EXPECT_EQ(firstCharacters(c.unit, 0), "");
}

INSTANTIATE_TEST_SUITE_P(
    Unicode, FirstCharactersTest,
    testing::Values(
        // Bengali KA with the vowel sign I (a spacing mark).
        Cluster{"bengali_ki", "\xE0\xA6\x95\xE0\xA6\xBF", 1, "\xE0\xA6\x95\xE0\xA6\xBF"},
        // Tamil NA with the vowel sign I, and Thai KO KAI with SARA AM.
        Cluster{"tamil_ni", "\xE0\xAE\xA8\xE0\xAE\xBF", 1, "\xE0\xAE\xA8\xE0\xAE\xBF"},
        Cluster{"thai_kam", "\xE0\xB8\x81\xE0\xB8\xB3", 1, "\xE0\xB8\x81\xE0\xB8\xB3"},
        // a with an acute and a dot below; two combining marks on one base.
        Cluster{"two_marks", "a\xCC\x81\xCC\xA3", 1, "a\xCC\x81\xCC\xA3"},
        // Hangul: a precomposed syllable, and the same from conjoining jamo L V T.
        Cluster{"hangul_syllable", "\xED\x95\x9C", 1, "\xED\x95\x9C"},
        Cluster{"hangul_jamo", "\xE1\x84\x92\xE1\x85\xA1\xE1\x86\xAB", 1,
                "\xE1\x84\x92\xE1\x85\xA1\xE1\x86\xAB"},
        // Family: man ZWJ woman ZWJ girl ZWJ boy.
        Cluster{"zwj_family",
                "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91"
                "\xA7\xE2\x80\x8D\xF0\x9F\x91\xA6",
                1,
                "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91"
                "\xA7\xE2\x80\x8D\xF0\x9F\x91\xA6"},
        // Thumbs up with a skin tone; keycap one.
        Cluster{"skin_tone", "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD", 1,
                "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD"},
        Cluster{"keycap", "1\xEF\xB8\x8F\xE2\x83\xA3", 1, "1\xEF\xB8\x8F\xE2\x83\xA3"},
        // Flags: indicators pair up, so four make two flags.
        Cluster{"flags", "\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA", 2,
                "\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7"},
        // A joiner after a letter does not glue the next letter on.
        Cluster{"zwj_between_letters",
                "a\xE2\x80\x8D"
                "b",
                2, "a\xE2\x80\x8D"},
        Cluster{"crlf", "\r\n", 1, "\r\n"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tunelark
