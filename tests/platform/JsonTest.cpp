#include <gtest/gtest.h>

#include "platform/Json.hpp"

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
  EXPECT_EQ(member(*object, "big")->number(), 18446744073709551615.0);
  EXPECT_EQ(*member(*object, "s")->text(), "x\xC3\xA9\n");
  EXPECT_TRUE(member(*object, "z")->isNull());
  EXPECT_EQ(member(*object, "a")->kind(), JsonValue::Kind::other);
  EXPECT_EQ(member(*object, "a")->json(), R"([1,{"b":2}])");
  EXPECT_EQ(member(*object, "a")->text(), nullptr);
  const auto* inner = member(*object, "o")->object();
  ASSERT_NE(inner, nullptr);
  EXPECT_EQ(inner->size(), 2u);
  EXPECT_EQ(*member(*inner, "k")->text(), "w");  // the last of a repeated key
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

INSTANTIATE_TEST_SUITE_P(Texts, JsonInvalid,
                         ::testing::Values(InvalidCase{"Empty", ""}, InvalidCase{"Blank", "   "},
                                           InvalidCase{"Unclosed", "{"},
                                           InvalidCase{"Trailing", R"({"a":1} x)"},
                                           InvalidCase{"BadLiteral", R"({"a":tru})"},
                                           InvalidCase{"NotUtf8", "{\"a\":\"\xFF\"}"},
                                           InvalidCase{"SingleQuotes", R"({'a':1})"},
                                           InvalidCase{"TrailingComma", R"({"a":[1,]})"},
                                           InvalidCase{"NumberOutOfRange", R"({"a":1e999})"}),
                         [](const auto& info) { return info.param.name; });

TEST(Json, ScalarsAndArraysAtTheTop) {
  EXPECT_EQ(parseJson("3")->number(), 3.0);
  EXPECT_EQ(parseJson(R"([1])")->kind(), JsonValue::Kind::other);
  EXPECT_EQ(parseJson(" {} ")->object()->size(), 0u);
}

}  // namespace
}  // namespace tunelark::platform
