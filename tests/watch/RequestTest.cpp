/*
 * Feeds single request lines, already cut at the line feed, to parseRequest and compares the kind,
 * player and command that come back. Each table row is one line with its expected values, and the
 * one test body runs once per row. Fields are separated by the byte 0x1F, and the first field,
 * matched exactly, picks the kind.
 */
#include <gtest/gtest.h>

#include "watch/Request.hpp"

namespace tunelark {
namespace {

using Kind = Request::Kind;

struct RequestCase {
  // Becomes the suffix of the test's name, so it must be unique and hold only letters, digits and
  // underscores.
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

// The last row splits its literals because a hex escape swallows the hex digits after it, so 0xFF
// followed directly by b would be one escape.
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
        RequestCase{"invalid_utf8_replaced",
                    "pos\x1f"
                    "a\xFF"
                    "b",
                    Kind::kPosition,
                    "a\xEF\xBF\xBD"
                    "b",
                    ""}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tunelark
