/*
 * Checks two decoders against one encoder. decodeBase64 is strict and gives nullopt for
 * whitespace, the URL alphabet and missing or misplaced padding, while decodeBase64Lenient skips
 * spaces and line feeds and takes the URL alphabet too, but still refuses broken groups. Both are
 * run in a round trip with encodeBase64 over lengths 0 to 299, so every remainder of a division by
 * three occurs.
 */
#include <gtest/gtest.h>

#include <random>

#include "base/Base64.hpp"

namespace tunelark {
namespace {

using namespace std::string_literals;

struct DecodeCase {
  const char* name;
  std::string text;
  std::optional<std::string> bytes;
};

class Base64Decode : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(Base64Decode, StrictStandardAlphabet) {
  EXPECT_EQ(decodeBase64(GetParam().text), GetParam().bytes);
}

// YR== shows the ignored bits: Y is 24 and R is 17, or 011000 010001; the first eight bits are 97,
// the letter a, and the last four are dropped though they are not zero.
INSTANTIATE_TEST_SUITE_P(
    Texts, Base64Decode,
    ::testing::Values(
        DecodeCase{"Empty", "", ""}, DecodeCase{"NoPadding", "YWJj", "abc"},
        DecodeCase{"OnePad", "YWJjZGU=", "abcde"}, DecodeCase{"TwoPads", "YWJjZA==", "abcd"},
        DecodeCase{"HighBytes", "/+8A", std::string("\xFF\xEF\x00", 3)},
        DecodeCase{"PaddingMissing", "YWJjZA", std::nullopt},
        DecodeCase{"OnePadMissing", "YWJjZA=", std::nullopt},
        DecodeCase{"LineBreak", "YWJj\nZA==", std::nullopt},
        DecodeCase{"TrailingLineBreak", "YWJj\n", std::nullopt},
        DecodeCase{"Space", "YW Jj", std::nullopt}, DecodeCase{"UrlAlphabet", "-_8A", std::nullopt},
        DecodeCase{"PadInside", "YW=j", std::nullopt},
        DecodeCase{"PadGroupBeforeEnd", "YQ==YWJj", std::nullopt},
        DecodeCase{"ThreePads", "Y===", std::nullopt}, DecodeCase{"OnlyPads", "====", std::nullopt},
        DecodeCase{"NulCharacter", std::string("YWJ\0", 4), std::nullopt},
        DecodeCase{"BadInLastGroup", "YWJjZ*==", std::nullopt},
        DecodeCase{"UnusedBitsIgnored", "YR==", "a"}),
    [](const auto& info) { return info.param.name; });

TEST(Base64, RoundTripsEveryLength) {
  // A fixed seed gives the same bytes in each run, so a failing size can be repeated.
  std::mt19937 random(7);
  for (std::size_t size = 0; size < 300; ++size) {
    std::string bytes(size, '\0');
    for (auto& b : bytes) b = static_cast<char>(random());
    EXPECT_EQ(decodeBase64(encodeBase64(bytes)), bytes) << size;
  }
}

TEST(Base64, EncodesAndDecodesLeniently) {
  std::string bytes;
  for (int i = 0; i < 300; ++i) {
    EXPECT_EQ(decodeBase64Lenient(encodeBase64(bytes)), bytes) << i;
    bytes.push_back(static_cast<char>(i * 37));
  }
  EXPECT_EQ(encodeBase64("Man"), "TWFu");
  EXPECT_EQ(encodeBase64("Ma"), "TWE=");
  EXPECT_EQ(encodeBase64("M"), "TQ==");
  EXPECT_EQ(decodeBase64Lenient("TW E=\n"), "Ma");
  // The three characters stand for 62, 63 and 60, or 111110 111111 111100, which gives the bytes
  // FB and FF and two spare bits.
  EXPECT_EQ(decodeBase64Lenient("-_8="), "\xFB\xFF"s);
  // Padding ends the text: a group after it is refused.
  EXPECT_FALSE(decodeBase64Lenient("TQ==TQ=="));
  EXPECT_FALSE(decodeBase64Lenient("T"));
  EXPECT_FALSE(decodeBase64Lenient("TQ*="));
}

}  // namespace
}  // namespace tunelark
