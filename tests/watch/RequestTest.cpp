#include "watch/Request.hpp"

#include <gtest/gtest.h>

namespace tunelark {
namespace {

using Kind = Request::Kind;

struct RequestCase {
  const char* name;
  std::string line;
  Kind kind;
  std::string player;
  std::string command;
};

class ParseRequestTest : public testing::TestWithParam<RequestCase> {};

TEST_P(ParseRequestTest, ReadsWordAndFields) {
  const auto request = parseRequest(GetParam().line);
  EXPECT_EQ(request.kind, GetParam().kind);
  EXPECT_EQ(request.player, GetParam().player);
  EXPECT_EQ(request.command, GetParam().command);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ParseRequestTest,
    testing::Values(
        RequestCase{"read", "read", Kind::kRead, "", ""},
        RequestCase{"read_with_more_fields", "read\x1fx\x1fy", Kind::kRead, "", ""},
        RequestCase{"read_crlf", "read\r", Kind::kRead, "", ""},
        RequestCase{"read_upper_case", "READ", Kind::kIgnored, "", ""},
        RequestCase{"read_with_space", "read ", Kind::kIgnored, "", ""},
        RequestCase{"empty", "", Kind::kIgnored, "", ""},
        RequestCase{"unknown", "quit", Kind::kIgnored, "", ""},
        RequestCase{"pos_alone", "pos", Kind::kIgnored, "", ""},
        RequestCase{"pos_player", "pos\x1fmpv", Kind::kPosition, "mpv", ""},
        RequestCase{"pos_empty_player", "pos\x1f", Kind::kPosition, "", ""},
        RequestCase{"pos_crlf", "pos\x1fmpv\r", Kind::kPosition, "mpv", ""},
        RequestCase{"pos_extra", "pos\x1fmpv\x1fz", Kind::kPosition, "mpv", ""},
        RequestCase{"ctl_without_command", "ctl\x1fmpv", Kind::kIgnored, "", ""},
        RequestCase{"ctl", "ctl\x1fmpv\x1fnext", Kind::kControl, "mpv", "next"},
        RequestCase{"ctl_crlf", "ctl\x1fmpv\x1fplay-pause\r", Kind::kControl, "mpv", "play-pause"},
        RequestCase{"only_last_cr_dropped", "pos\x1fmpv\r\r", Kind::kPosition, "mpv\r", ""},
        RequestCase{"invalid_utf8_replaced", "pos\x1f" "a\xFF" "b", Kind::kPosition,
                    "a\xEF\xBF\xBD" "b", ""}),
    [](const auto& info) { return std::string(info.param.name); });

struct Utf8Case {
  const char* name;
  std::string input;
  std::string expected;
};

class RepairUtf8Test : public testing::TestWithParam<Utf8Case> {};

TEST_P(RepairUtf8Test, ReplacesEveryBadByte) {
  EXPECT_EQ(repairUtf8(GetParam().input), GetParam().expected);
}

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

}  // namespace
}  // namespace tunelark
