// The record that take() and read() build from the adapter's values.
#include <gtest/gtest.h>

#include "FakeAdapter.hpp"
#include "output/Values.hpp"

namespace tunelark::test {
namespace {

// Builds the expected track independently of NowPlaying. The separators keep ("ab", "c") and ("a",
// "bc") apart. Pass the texts as they appear in the record, already trimmed, and note that title
// comes before artist here but after it in the record.
std::string trackOf(const std::string& player, const std::string& title, const std::string& artist,
                    const std::string& album) {
  return "/tunelark/" + hex(fnv(player + "\x1f" + title + "\x1f" + artist + "\x1f" + album));
}

struct StateCase {
  const char* name;
  std::string payload;
  // Order: player, status, artist, title, album, duration in whole microseconds, a field that is
  // empty in these rows, track.
  std::vector<std::string> fields;  // empty: no record
};

class RecordCase : public ::testing::TestWithParam<StateCase> {};

// Checks both ways out of the same state: the answer of read() and the record that take() sends by
// itself.
TEST_P(RecordCase, ReadGivesTheEightFields) {
  NowPlayingSetting setting;
  setting.nowPlaying->take(dataLine(GetParam().payload));
  const auto result = setting.nowPlaying->read();
  // Without a usable title there must be neither an answer nor a record on the output.
  if (GetParam().fields.empty()) {
    EXPECT_TRUE(result.empty());
    EXPECT_TRUE(setting.records("N").empty());
    return;
  }
  // read() gives the record as one unsplit text without a tag. records() removes the tag from the
  // line sent, so both can be compared with the same eight fields.
  ASSERT_EQ(result.size(), 1u);
  EXPECT_EQ(fields(result[0]), GetParam().fields);
  // The same text went out once as the "N" record.
  const auto sent = setting.waitForRecords("N", 1);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0], GetParam().fields);
}

// The largest signed 64-bit number, at which a duration of 1e30 is held.
const std::string kBig = "9223372036854775807";

INSTANTIATE_TEST_SUITE_P(
    States, RecordCase,
    ::testing::Values(
        StateCase{"NoTitle", R"({"artist":"A","bundleIdentifier":"p"})", {}},
        StateCase{"BlankTitle", R"({"title":" \t\n\r "})", {}},
        StateCase{"TitleNotText", R"({"title":5})", {}},
        StateCase{"OnlyTitle",
                  R"({"title":"x"})",
                  {"player", "Paused", "", "x", "", "0", "", trackOf("player", "x", "", "")}},
        StateCase{"Everything",
                  R"({"title":" T ","artist":"A","album":"B","bundleIdentifier":"org.p",)"
                  R"("playing":true,"durationMicros":250.7})",
                  {"org.p", "Playing", "A", "T", "B", "250", "", trackOf("org.p", "T", "A", "B")}},
        StateCase{"SeparatorAndTabBecomeSpaces",
                  "{\"title\":\"a\\tb\\u001fc\",\"artist\":\"d\\ne\"}",
                  {"player", "Paused", "d e", "a b c", "", "0", "",
                   trackOf("player", "a b c", "d e", "")}},
        StateCase{"PlayingAsTextIsPaused",
                  R"({"title":"x","playing":"true"})",
                  {"player", "Paused", "", "x", "", "0", "", trackOf("player", "x", "", "")}},
        StateCase{"PlayingAsNumberIsPaused",
                  R"({"title":"x","playing":1})",
                  {"player", "Paused", "", "x", "", "0", "", trackOf("player", "x", "", "")}},
        StateCase{"DurationTrueIsNoNumber",
                  R"({"title":"x","durationMicros":true})",
                  {"player", "Paused", "", "x", "", "0", "", trackOf("player", "x", "", "")}},
        StateCase{"NegativeDuration",
                  R"({"title":"x","durationMicros":-3.9})",
                  {"player", "Paused", "", "x", "", "-3", "", trackOf("player", "x", "", "")}},
        StateCase{"HugeDuration",
                  R"({"title":"x","durationMicros":1e30})",
                  {"player", "Paused", "", "x", "", kBig, "", trackOf("player", "x", "", "")}},
        StateCase{"BlankPlayerStaysBlank",
                  R"({"title":"x","bundleIdentifier":"  "})",
                  {"", "Paused", "", "x", "", "0", "", trackOf("", "x", "", "")}},
        StateCase{"PlayerNotText",
                  R"({"title":"x","bundleIdentifier":["a"]})",
                  {"player", "Paused", "", "x", "", "0", "", trackOf("player", "x", "", "")}}),
    [](const auto& info) { return info.param.name; });

// Reading before a line has arrived is allowed and gives empty results.
TEST(Record, NewNowPlayingReadsNothing) {
  NowPlayingSetting setting;
  EXPECT_TRUE(setting.nowPlaying->read().empty());
  EXPECT_TRUE(setting.nowPlaying->stateSnapshot().empty());
}

// Merge and replace, line by line: each step's line and the state keys after it.
struct Step {
  // The complete line and not just its payload, so that rows can also spoil the outer object.
  std::string line;
  // Compared as a whole map, so a key that should have gone fails the step just as a missing one
  // does.
  std::map<std::string, std::string> texts;  // every key left, with its text value
};

// The steps share one NowPlaying, so each begins with the state the step before it left.
struct Applying {
  const char* name;
  std::vector<Step> steps;
};

class ApplyCase : public ::testing::TestWithParam<Applying> {};

TEST_P(ApplyCase, StateFollowsTheLines) {
  NowPlayingSetting setting;
  for (const auto& step : GetParam().steps) {
    setting.nowPlaying->take(step.line);
    std::map<std::string, std::string> texts;
    for (const auto& [key, value] : setting.nowPlaying->stateSnapshot()) {
      // Keeps the key of a value that is not text visible. No row expects this marker, so such a
      // value fails the comparison.
      texts[key] = value.text() ? *value.text() : "<not text>";
    }
    EXPECT_EQ(texts, step.texts) << step.line;
  }
}

// Only the JSON value true merges; "true" and 1 replace the state like an absent diff. In
// MergeSetsAndRemoves the null removes album, title becomes C, artist R is untouched and the null
// for the unknown key "gone" has no effect. A merge without a payload keeps the state, but a
// replacing line whose payload is not an object empties it. Several bad lines carry an empty
// payload, which would clear the state if they were accepted, so the surviving title shows they
// were ignored.
INSTANTIATE_TEST_SUITE_P(
    Lines, ApplyCase,
    ::testing::Values(
        Applying{"ReplaceDropsOldKeys",
                 {{dataLine(R"({"title":"A","album":"B"})"), {{"title", "A"}, {"album", "B"}}},
                  {dataLine(R"({"title":"A"})"), {{"title", "A"}}}}},
        Applying{"MergeSetsAndRemoves",
                 {{dataLine(R"({"title":"A","album":"B","artist":"R"})"),
                   {{"title", "A"}, {"album", "B"}, {"artist", "R"}}},
                  {dataLine(R"({"album":null,"title":"C","gone":null})", true),
                   {{"title", "C"}, {"artist", "R"}}}}},
        Applying{"ReplaceLeavesOutNulls",
                 {{dataLine(R"({"title":"A","artist":null})", false), {{"title", "A"}}}}},
        Applying{"DiffOfAnotherKindReplaces",
                 {{dataLine(R"({"title":"A","album":"B"})"), {{"title", "A"}, {"album", "B"}}},
                  {R"({"type":"data","diff":"true","payload":{"title":"C"}})", {{"title", "C"}}},
                  {R"({"type":"data","diff":1,"payload":{"artist":"D"}})", {{"artist", "D"}}}}},
        Applying{"MergeWithoutPayloadKeeps",
                 {{dataLine(R"({"title":"A"})"), {{"title", "A"}}},
                  {R"({"type":"data","diff":true})", {{"title", "A"}}}}},
        Applying{"PayloadOfAnotherKindEmpties",
                 {{dataLine(R"({"title":"A"})"), {{"title", "A"}}},
                  {R"({"type":"data","payload":"x"})", {}}}},
        Applying{"RepeatedKeyEndsAsItsLastOccurrence",
                 {{dataLine(R"({"title":"A","title":"B","artist":"C","artist":null})"),
                   {{"title", "B"}}}}},
        Applying{"BadLinesChangeNothing",
                 {{dataLine(R"({"title":"A"})"), {{"title", "A"}}},
                  {"not json", {{"title", "A"}}},
                  {"", {{"title", "A"}}},
                  {"   ", {{"title", "A"}}},
                  {"{}", {{"title", "A"}}},
                  {R"([{"type":"data"}])", {{"title", "A"}}},
                  {R"({"payload":{}})", {{"title", "A"}}},
                  {R"({"type":5,"payload":{}})", {{"title", "A"}}},
                  {R"({"type":"Data","payload":{}})", {{"title", "A"}}},
                  {R"({"type":"data","payload":{}} trailing)", {{"title", "A"}}},
                  {R"({"type":"data","payload":{"title":"B"})", {{"title", "A"}}}}}),
    [](const auto& info) { return info.param.name; });

// Nine lines go in and two records come out, because a record is sent only if its text differs
// from the last one sent.
TEST(Record, SendsOnlyWhenTheRecordTextChanges) {
  NowPlayingSetting setting;
  auto& np = *setting.nowPlaying;
  np.take(dataLine(R"({"title":"A","elapsedTimeMicros":1})"));
  np.take(dataLine(R"({"title":"A","elapsedTimeMicros":2})"));  // not shown in the record
  np.take(dataLine(R"({"title":"A","elapsedTimeMicros":2})"));  // same text
  // "type" sits inside the payload here, so this is a valid data line: it replaces the state with
  // one that has no title and sends nothing.
  np.take(dataLine(R"({"type":"other"})"));
  // The outer type is not "data", so the line is ignored and Z is never sent.
  np.take(R"({"type":"playback","payload":{"title":"Z"}})");
  np.take(dataLine(R"({"artist":"R"})"));                       // no title: no record, last kept
  // States without a title do not clear the text last sent; otherwise A would go out a second time
  // here.
  np.take(dataLine(R"({"title":"A","elapsedTimeMicros":3})"));  // back to the text sent
  np.take(dataLine(R"({"title":"B"})"));
  // A merge without a payload leaves B in place.
  np.take(R"({"type":"data","diff":true})");  // compared again, unchanged
  const auto sent = setting.waitForRecords("N", 2);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0][3], "A");
  EXPECT_EQ(sent[1][3], "B");
  // Nothing more arrives late.
  EXPECT_EQ(setting.waitForRecords("N", 3, 200ms).size(), 2u);
}

}  // namespace
}  // namespace tunelark::test
