/*
 * Fixes what parseJson accepts and how its values look to a caller, with most weight on numbers
 * beyond the range of doubles and 64-bit integers. Text becomes a JsonValue whose accessors each
 * answer for one kind and give null or nullopt for another, and member() looks up a key in an
 * object. Beside the parser stand clampJsonNumbers, which rewrites numbers out of range in raw
 * text, and isJsonNumber, which applies the number grammar. Tables hold the rejected texts, the
 * ranges and the rewrites.
 */
#include <gtest/gtest.h>

#include <limits>

#include "platform/text/Json.hpp"
#include "platform/text/JsonNumbers.hpp"

namespace tunelark::platform {
namespace {

TEST(Json, KeepsKindsApart) {
  const auto parsed =
      parseJson(R"({"t":true,"f":false,"n":1,"d":-2.5,"big":18446744073709551615,"s":"x\u00e9\n",)"
                R"("z":null,"a":[1, {"b":2}],"o":{"k":"v","k":"w"}})");
  ASSERT_TRUE(parsed);
  const auto* object = parsed->object();
  ASSERT_NE(object, nullptr);
  EXPECT_EQ(member(*object, "t")->boolean(), true);
  EXPECT_EQ(member(*object, "t")->number(), std::nullopt);  // true is never a number
  EXPECT_EQ(member(*object, "f")->boolean(), false);
  EXPECT_EQ(member(*object, "n")->number(), 1.0);
  EXPECT_EQ(member(*object, "n")->boolean(), std::nullopt);
  EXPECT_EQ(member(*object, "d")->number(), -2.5);
  // A double cannot hold this integer exactly; both sides round to 18446744073709551616.
  EXPECT_EQ(member(*object, "big")->number(), 18446744073709551615.0);
  EXPECT_EQ(*member(*object, "s")->text(), "x\xC3\xA9\n");
  EXPECT_TRUE(member(*object, "z")->isNull());
  EXPECT_EQ(member(*object, "a")->kind(), JsonValue::Kind::other);
  // An array has no accessor of its own: it is reached as JSON text, written out again without the
  // space after the comma.
  EXPECT_EQ(member(*object, "a")->json(), R"([1,{"b":2}])");
  EXPECT_EQ(member(*object, "a")->text(), nullptr);
  const auto* inner = member(*object, "o")->object();
  ASSERT_NE(inner, nullptr);
  // Both entries of the repeated key are kept, so size() can exceed the number of distinct keys.
  EXPECT_EQ(inner->size(), 2u);
  EXPECT_EQ(*member(*inner, "k")->text(), "w");  // the last of a repeated key
  // A missing key gives a null pointer, while a key whose value is null gives a value that answers
  // isNull().
  EXPECT_EQ(member(*object, "missing"), nullptr);
}

struct InvalidCase {
  const char* name;
  std::string text;
};

class JsonInvalid : public ::testing::TestWithParam<InvalidCase> {};

TEST_P(JsonInvalid, GivesNothing) {
  EXPECT_FALSE(parseJson(GetParam().text));
}

// The byte \xFF cannot occur in UTF-8, so the NotUtf8 row fails on its encoding though its
// structure is sound.
INSTANTIATE_TEST_SUITE_P(
    Texts, JsonInvalid,
    ::testing::Values(InvalidCase{"Empty", ""}, InvalidCase{"Blank", "   "},
                      InvalidCase{"Unclosed", "{"}, InvalidCase{"Trailing", R"({"a":1} x)"},
                      InvalidCase{"BadLiteral", R"({"a":tru})"},
                      InvalidCase{"NotUtf8", "{\"a\":\"\xFF\"}"},
                      InvalidCase{"SingleQuotes", R"({'a':1})"},
                      InvalidCase{"TrailingComma", R"({"a":[1,]})"},
                      // Malformed numbers stay errors when another
                      // number of the line is out of range.
                      InvalidCase{"LeadingZero", R"({"a":01})"},
                      InvalidCase{"LeadingZeroBesideHuge", R"({"a":1e400,"b":01})"},
                      InvalidCase{"BareExponentBesideHuge", R"([1e400,1e])"},
                      InvalidCase{"HugeThenGarbage", R"({"a":1e400} x)"}),
    [](const auto& info) { return info.param.name; });

// Numbers beyond the 64-bit integers and the doubles are read, never a reason to drop the
// document: the nearest double in range.
struct NumberCase {
  const char* name;
  // Pasted unquoted into the documents below, so it must be a valid JSON number.
  std::string number;
  double value;
};

class JsonNumberRange : public ::testing::TestWithParam<NumberCase> {};

constexpr double kMax = std::numeric_limits<double>::max();

TEST_P(JsonNumberRange, ReadWherePlacedAndBesideOthers) {
  const auto& number = GetParam().number;
  // Puts the number at the top level, in a nested object and in an array. The string "s" has
  // number-like text around an escaped quote, which must not be taken for the end of the string.
  const auto parsed =
      parseJson(R"({"type":"data","x":)" + number + R"(,"payload":{"title":"T","d":)" + number +
                R"(,"s":"1e400 \" 18446744073709551616","arr":[)" + number + "]}}");
  ASSERT_TRUE(parsed);
  const auto* object = parsed->object();
  ASSERT_NE(object, nullptr);
  EXPECT_EQ(member(*object, "x")->number(), GetParam().value);
  const auto* payload = member(*object, "payload")->object();
  ASSERT_NE(payload, nullptr);
  EXPECT_EQ(member(*payload, "d")->number(), GetParam().value);
  EXPECT_EQ(*member(*payload, "title")->text(), "T");
  // Text that looks like a number is not touched.
  EXPECT_EQ(*member(*payload, "s")->text(), "1e400 \" 18446744073709551616");
  EXPECT_EQ(member(*payload, "arr")->kind(), JsonValue::Kind::other);
  // The number alone is a whole document too, with no brackets around it.
  EXPECT_EQ(parseJson(number)->number(), GetParam().value);
}

// Values too large for a double stop at kMax with their sign kept, and 1e-400 is too small and
// becomes 0. Those that only leave the integer range take the nearest double: -9223372036854775809
// ends up one higher, at -9223372036854775808.
INSTANTIATE_TEST_SUITE_P(
    Numbers, JsonNumberRange,
    ::testing::Values(NumberCase{"TwoToThe64", "18446744073709551616", 18446744073709551616.0},
                      NumberCase{"BelowInt64", "-9223372036854775809", -9223372036854775808.0},
                      NumberCase{"ThirtyDigits", "123456789012345678901234567890",
                                 123456789012345678901234567890.0},
                      NumberCase{"HugeExponent", "1e400", kMax},
                      NumberCase{"HugeNegative", "-1e400", -kMax},
                      NumberCase{"HugeWithFraction", "-12.5E+999", -kMax},
                      NumberCase{"FourHundredDigits", std::string(400, '9'), kMax},
                      NumberCase{"TinyIsZero", "1e-400", 0.0},
                      NumberCase{"Uint64Max", "18446744073709551615", 18446744073709551615.0},
                      NumberCase{"Int64Min", "-9223372036854775808", -9223372036854775808.0}),
    [](const auto& info) { return info.param.name; });

struct ClampCase {
  const char* name;
  std::string json;
  // Empty when there is nothing to rewrite, which tells the caller that the text can be used as it
  // is.
  std::optional<std::string> clamped;
};

class JsonClamp : public ::testing::TestWithParam<ClampCase> {};

TEST_P(JsonClamp, RewritesOnlyWellFormedNumbersOutOfRange) {
  EXPECT_EQ(clampJsonNumbers(GetParam().json), GetParam().clamped);
}

// The largest unsigned 64-bit integer stays, while the next one up is written as a double,
// 1.8446744073709552e+19. In "\\" the second backslash is itself escaped, so the quote after it
// closes the string and 1e400 lies outside; in "\"1e400" the quote is escaped and the digits lie
// inside. Malformed numbers are left as they are, so a parser still sees the error.
INSTANTIATE_TEST_SUITE_P(
    Texts, JsonClamp,
    ::testing::Values(
        ClampCase{"InRange", R"({"a":[1,-2.5e3,18446744073709551615]})", std::nullopt},
        ClampCase{"Huge", R"({"a":1e400})", R"({"a":1.7976931348623157e+308})"},
        ClampCase{"BigInteger", "[18446744073709551616,1]", "[1.8446744073709552e+19,1]"},
        ClampCase{"InsideStringsKept", R"(["1e400","\"1e400"])", std::nullopt},
        ClampCase{"EscapedBackslashEndsString", R"(["\\",1e400])",
                  R"(["\\",1.7976931348623157e+308])"},
        ClampCase{"MalformedKept", "[01e400,1e400e,--1e400]", std::nullopt}),
    [](const auto& info) { return info.param.name; });

TEST(JsonNumber, FollowsTheGrammar) {
  // A zero may lead only when it is the whole integer part, as in 0.0e0, and a minus sign is
  // allowed before it.
  for (const char* good : {"0", "-0", "1", "-10", "1.5", "0.0e0", "1E+2", "1e-2", "123456789"}) {
    EXPECT_TRUE(isJsonNumber(good)) << good;
  }
  // A point needs digits on both sides and an exponent at least one digit after its sign; a
  // leading plus, a second point and a second exponent are refused.
  for (const char* bad : {"", "-", "01", "1.", ".1", "1e", "1e+", "+1", "1.2.3", "0x1", "1e2e3"}) {
    EXPECT_FALSE(isJsonNumber(bad)) << bad;
  }
}

TEST(Json, ScalarsAndArraysAtTheTop) {
  EXPECT_EQ(parseJson("3")->number(), 3.0);
  EXPECT_EQ(parseJson(R"([1])")->kind(), JsonValue::Kind::other);
  // Outer spaces are skipped, and an empty object is still an object with size 0, not a null
  // pointer.
  EXPECT_EQ(parseJson(" {} ")->object()->size(), 0u);
}

}  // namespace
}  // namespace tunelark::platform
