/*
 * Feeds chunks to a LineBuffer and checks after each add() which lines it gives back, without
 * their line feeds, and at the end which unfinished bytes data() still holds. With a limit, a line
 * that outgrows it is dropped and counted in overlong(), and its remaining bytes are skipped up to
 * the next line feed, so that state carries over from one add() to the next. The last tests check
 * that long lines and floods leave no large memory behind.
 */
#include <gtest/gtest.h>

#include "base/LineBuffer.hpp"

namespace tunelark {
namespace {

struct Feed {
  const char* name;
  std::vector<std::string> chunks;
  // The lines given back after each chunk.
  std::vector<std::vector<std::string>> lines;
  std::string left;
};

class LineBufferCase : public ::testing::TestWithParam<Feed> {};

TEST_P(LineBufferCase, GivesEachLineOnceWhenItsLineFeedArrives) {
  const auto& feed = GetParam();
  LineBuffer buffer;
  for (std::size_t i = 0; i < feed.chunks.size(); ++i) {
    EXPECT_EQ(buffer.add(feed.chunks[i]), feed.lines[i]) << "after chunk " << i;
  }
  EXPECT_EQ(buffer.data(), feed.left);
}

// A carriage return is an ordinary byte of the line, and a zero byte does not end it; the strings
// with a zero byte are built with an explicit length, as std::string would otherwise stop there.
INSTANTIATE_TEST_SUITE_P(
    Chunks, LineBufferCase,
    ::testing::Values(
        Feed{"TwoLinesAndHalfAThird",
             {"{\"a\":1}\n{\"b\":2}\n{\"c\"", ":3}\n"},
             {{"{\"a\":1}", "{\"b\":2}"}, {"{\"c\":3}"}},
             ""},
        Feed{"CarriageReturnStays", {"one\r\ntwo\r", "\n"}, {{"one\r"}, {"two\r"}}, ""},
        Feed{"EmptyLines", {"\n\n", "x\n"}, {{"", ""}, {"x"}}, ""},
        Feed{"LineAcrossThreeChunks", {"ab", "cd", "ef\ng"}, {{}, {}, {"abcdef"}}, "g"},
        Feed{"NoLineFeedKeepsEverything", {"abc", ""}, {{}, {}}, "abc"},
        Feed{"LineFeedAloneFinishesKeptBytes", {"abc", "\n"}, {{}, {"abc"}}, ""},
        Feed{"NulBytesKept", {std::string("a\0b\n", 4)}, {{std::string("a\0b", 3)}}, ""}),
    [](const auto& info) { return info.param.name; });

TEST(LineBuffer, KeepsALongUnfinishedLineWhole) {
  LineBuffer buffer;
  const std::string piece(65536, 'x');
  for (int i = 0; i < 20; ++i) EXPECT_TRUE(buffer.add(piece).empty());
  const auto lines = buffer.add("\n");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].size(), 20u * 65536u);
  EXPECT_TRUE(buffer.data().empty());
}

// A line longer than the limit is dropped up to its line feed and counted once, as soon as
// it grows beyond the limit; the lines around it pass. The limit here is 4 bytes.
struct LimitFeed {
  const char* name;
  std::vector<std::string> chunks;
  std::vector<std::vector<std::string>> lines;  // after each chunk
  // A running total, not the count of this chunk alone.
  std::vector<std::size_t> overlong;            // after each chunk
  std::string left;
};

class LineBufferLimitCase : public ::testing::TestWithParam<LimitFeed> {};

TEST_P(LineBufferLimitCase, DropsLinesBeyondTheLimit) {
  const auto& feed = GetParam();
  LineBuffer buffer(4);
  for (std::size_t i = 0; i < feed.chunks.size(); ++i) {
    EXPECT_EQ(buffer.add(feed.chunks[i]), feed.lines[i]) << "after chunk " << i;
    EXPECT_EQ(buffer.overlong(), feed.overlong[i]) << "after chunk " << i;
  }
  EXPECT_EQ(buffer.data(), feed.left);
}

// With a limit of 4, ab and cd fill it exactly and still count 0; e makes five bytes and the count
// 1, and fgh and ij go without counting again. A carriage return counts as a byte, so abcd
// followed by one is too long.
INSTANTIATE_TEST_SUITE_P(
    Chunks, LineBufferLimitCase,
    ::testing::Values(LimitFeed{"AtTheLimitKept", {"abcd\n"}, {{"abcd"}}, {0}, ""},
                      LimitFeed{
                          "OneByteOverInOneChunk", {"ab\nabcde\ncd\n"}, {{"ab", "cd"}}, {1}, ""},
                      LimitFeed{"GrowsOverAcrossChunks",
                                {"ab", "cd", "e", "fgh", "ij\nok\n"},
                                {{}, {}, {}, {}, {"ok"}},
                                {0, 0, 1, 1, 1},
                                ""},
                      LimitFeed{"CountedBeforeItsLineFeed", {"abcdef"}, {{}}, {1}, ""},
                      LimitFeed{"TwoLongLinesCountTwice", {"abcdefg\nhijklmn\nz"}, {{}}, {2}, "z"},
                      LimitFeed{"LineFeedAloneEndsTheDiscard",
                                {"abcdefgh", "\n", "x\n"},
                                {{}, {}, {"x"}},
                                {1, 1, 1},
                                ""},
                      LimitFeed{"CarriageReturnCounts", {"abcd\r\nab\r\n"}, {{"ab\r"}}, {1}, ""}),
    [](const auto& info) { return info.param.name; });

// A flood without line feeds never holds more than the limit, and the buffer's memory goes
// with the line that was too long.
TEST(LineBuffer, FloodHoldsNoMoreThanTheLimit) {
  constexpr std::size_t kLimit = 1 << 20;
  LineBuffer buffer(kLimit);
  const std::string piece(65536, 'x');
  // The first 16 pieces fill the limit exactly and the 17th goes over it; the other 47 belong to
  // the same line, so it is counted once.
  for (int i = 0; i < 64; ++i) {
    EXPECT_TRUE(buffer.add(piece).empty());
    EXPECT_LE(buffer.data().capacity(), 2 * kLimit);
  }
  EXPECT_EQ(buffer.overlong(), 1u);
  EXPECT_LT(buffer.data().capacity(), 1024u);
  // The first line feed ends the dropped line and gives nothing; the buffer then works as before.
  EXPECT_EQ(buffer.add("\nok\n"), std::vector<std::string>{"ok"});
}

TEST(LineBuffer, KeepsNoMemoryOfAGivenLine) {
  LineBuffer buffer;
  const std::string piece(65536, 'x');
  for (int i = 0; i < 16; ++i) buffer.add(piece);
  EXPECT_EQ(buffer.add("\n").at(0).size(), 16u * 65536u);
  // Clearing a string usually keeps its capacity, so the buffer has to give up the line's megabyte
  // itself.
  EXPECT_LT(buffer.data().capacity(), 1024u);
}

}  // namespace
}  // namespace tunelark
