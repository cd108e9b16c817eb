/*
 * Follows a payload on its way to an output line: texts are escaped, a payload becomes one line of
 * JSON, two payloads give a diff, and StreamLines remembers what it sent to choose between a whole
 * state, a diff and no line. The data line tests read their output back with simdjson. The
 * StreamLines tests compare with what `dataLine` writes, so they rely on those tests for the
 * format itself.
 */
#include <gtest/gtest.h>

#include "adapter/JsonLine.hpp"
#include "adapter/core/Payload.hpp"
#include "adapter/core/StreamLines.hpp"

namespace tunelark::adapter {
namespace {

struct Escape {
  std::string text;
  std::string json;
};

class JsonStringTest : public ::testing::TestWithParam<Escape> {};

TEST_P(JsonStringTest, EscapesWhatJsonNeedsAndPassesUtf8Through) {
  EXPECT_EQ(jsonString(GetParam().text), GetParam().json);
}

// The length 5 keeps the zero byte and the "x" after it, where a plain literal would end at the
// zero. In broken UTF-8 each bad byte gives its own U+FFFD: the overlong E0 80 AF, the surrogate
// ED A0 80 and the cut F0 9F 8E give three each. After a lone C3 the "(" is no continuation byte,
// so it is kept.
INSTANTIATE_TEST_SUITE_P(
    Cases, JsonStringTest,
    ::testing::Values(Escape{"plain", "\"plain\""}, Escape{"say \"hi\"", R"("say \"hi\"")"},
                      Escape{"back\\slash", R"("back\\slash")"},
                      Escape{"line\nfeed\r\ttab", R"("line\nfeed\r\ttab")"},
                      Escape{std::string("nul\0x", 5), R"("nul\u0000x")"},
                      Escape{"\x01\x1f\x7f", R"("\u0001\u001f\u007f")"},
                      Escape{"Sigur Rós – Hoppípolla 🎵", "\"Sigur Rós – Hoppípolla 🎵\""},
                      // Broken UTF-8 is replaced so that the line stays valid JSON.
                      Escape{"bad\xC3(", "\"bad\xEF\xBF\xBD(\""},
                      Escape{"\xE0\x80\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
                      Escape{"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
                      Escape{"cut\xF0\x9F\x8E", "\"cut\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""}));

TEST(DataLineTest, HostileTextsRoundTripThroughARealParser) {
  Payload payload{{"title", std::string("a\"b\\c\nd\x01 é")},
                  {"playing", true},
                  {"durationMicros", std::int64_t{225000000}},
                  {"playbackRate", 1.5},
                  {"gone", nullptr}};
  const std::string line = dataLine(true, payload);
  ASSERT_EQ(line.back(), '\n');
  // Consumers read line by line, so the line break inside the title must be escaped; a raw one
  // would cut the record in two.
  EXPECT_EQ(line.find('\n'), line.size() - 1) << "one line only";
  const auto parsed = test::parseLine(line);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->type, "data");
  EXPECT_TRUE(parsed->diff);
  // Equality covers the type of each value too, so 1.5 must come back as a double and the duration
  // as an integer.
  EXPECT_EQ(parsed->payload, payload);
}

TEST(DataLineTest, NonFiniteNumbersBecomeNull) {
  // The division gives infinity, which JSON cannot express; the key stays, with null as its value.
  const auto parsed = test::parseLine(dataLine(false, {{"playbackRate", 1.0 / 0.0}}));
  ASSERT_TRUE(parsed);
  EXPECT_FALSE(parsed->diff);
  EXPECT_EQ(parsed->payload.at("playbackRate"), Value(nullptr));
}

TEST(DiffTest, GivesChangedAndNewKeysAndNullForRemovedOnes) {
  const Payload before{{"title", std::string("A")},
                       {"album", std::string("X")},
                       {"playing", true},
                       {"durationMicros", std::int64_t{5}}};
  const Payload now{{"title", std::string("B")},
                    {"album", std::string("X")},
                    {"playing", true},
                    {"artist", std::string("Y")}};
  // Album and playing are equal on both sides and left out. The duration is only in `before`, and
  // its null tells the consumer to remove the key.
  const Payload expected{
      {"title", std::string("B")}, {"artist", std::string("Y")}, {"durationMicros", nullptr}};
  EXPECT_EQ(diff(before, now), expected);
  EXPECT_TRUE(diff(now, now).empty());
}

TEST(DiffTest, AChangeOfTypeIsAChange) {
  // Values of different types differ even when the numbers are equal.
  EXPECT_EQ(diff({{"n", std::int64_t{1}}}, {{"n", 1.0}}), (Payload{{"n", 1.0}}));
}

TEST(StreamLinesTest, FirstWholeThenOnlyChangesThenNothing) {
  StreamLines lines;
  const Payload one{{"bundleIdentifier", std::string("mpv")}, {"playing", true}};
  auto first = lines.next("org.mpris.MediaPlayer2.mpv", one);
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, dataLine(false, one));
  // An unchanged state gives no line at all, not an empty diff.
  EXPECT_FALSE(lines.next("org.mpris.MediaPlayer2.mpv", one));
  Payload two = one;
  two["playing"] = false;
  EXPECT_EQ(lines.next("org.mpris.MediaPlayer2.mpv", two), dataLine(true, {{"playing", false}}));
}

TEST(StreamLinesTest, NoPlayerAtFirstGivesAnEmptyWholeState) {
  StreamLines lines;
  // Nothing was sent before, so even an empty state must go out once; the same state again gives
  // no line.
  EXPECT_EQ(lines.next(std::nullopt, {}), dataLine(false, {}));
  EXPECT_FALSE(lines.next(std::nullopt, {}));
}

TEST(StreamLinesTest, AnotherPlayerGivesAWholeStateEvenWhenValuesMatch) {
  StreamLines lines;
  const Payload same{{"playing", true}};
  lines.next("org.mpris.MediaPlayer2.a", same);
  // A diff would be empty here and hide the switch; a whole state makes the consumer drop what it
  // kept of the earlier player.
  EXPECT_EQ(lines.next("org.mpris.MediaPlayer2.b", same), dataLine(false, same));
  // The player going away is a change of player too.
  EXPECT_EQ(lines.next(std::nullopt, {}), dataLine(false, {}));
}

TEST(StreamLinesTest, RestartSendsTheWholeStateAgain) {
  StreamLines lines;
  const Payload same{{"playing", true}};
  lines.next("org.mpris.MediaPlayer2.a", same);
  // Without this call the same player with the same values would give no line.
  lines.restart();
  EXPECT_EQ(lines.next("org.mpris.MediaPlayer2.a", same), dataLine(false, same));
}

}  // namespace
}  // namespace tunelark::adapter
