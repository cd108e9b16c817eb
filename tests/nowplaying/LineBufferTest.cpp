/*
 * Checks LineBuffer, which cuts a stream of bytes into lines and holds the unfinished rest between
 * calls, and errorNoteText, which trims an error chunk as one text or drops it. The line rows
 * replay their chunks through a single buffer, because the bytes kept from one call shape the
 * result of the next.
 */
#include <gtest/gtest.h>

#include "nowplaying/ErrorNote.hpp"
#include "nowplaying/LineBuffer.hpp"

namespace tunelark {
namespace {

// "lines" needs one entry for each chunk, even an empty one, as the test indexes it by chunk
// number without a check.
struct Feed {
  const char* name;
  std::vector<std::string> chunks;
  // The lines given back after each chunk.
  std::vector<std::vector<std::string>> lines;
  // Bytes still held after the last chunk, not yet ended by a line feed.
  std::string left;
};

class LineBufferCase : public ::testing::TestWithParam<Feed> {};

TEST_P(LineBufferCase, GivesEachLineOnceWhenItsLineFeedArrives) {
  const auto& feed = GetParam();
  LineBuffer buffer;
  // With "ab", "cd", "ef\ng" the first two calls give nothing, the third gives "abcdef", and "g"
  // stays in the buffer.
  for (std::size_t i = 0; i < feed.chunks.size(); ++i) {
    EXPECT_EQ(buffer.add(feed.chunks[i]), feed.lines[i]) << "after chunk " << i;
  }
  EXPECT_EQ(buffer.data(), feed.left);
}

// The NUL row states its lengths because a string built from a bare literal would stop at the zero
// byte.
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

// Twenty pieces make 1,310,720 bytes without a line feed; the buffer may neither cut nor drop
// them, and must be empty once the line is given back.
TEST(LineBuffer, KeepsALongUnfinishedLineWhole) {
  LineBuffer buffer;
  const std::string piece(65536, 'x');
  for (int i = 0; i < 20; ++i) EXPECT_TRUE(buffer.add(piece).empty());
  const auto lines = buffer.add("\n");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].size(), 20u * 65536u);
  EXPECT_TRUE(buffer.data().empty());
}

struct ErrorChunk {
  const char* name;
  std::string chunk;
  // No value means the chunk is dropped, which differs from an empty note.
  std::optional<std::string> note;
};

class ErrorNoteCase : public ::testing::TestWithParam<ErrorChunk> {};

// Just the ends are trimmed: " \tone\ntwo\r\n" stays one text, "one\ntwo".
TEST_P(ErrorNoteCase, TrimsTheChunkOrDropsIt) {
  EXPECT_EQ(errorNoteText(GetParam().chunk), GetParam().note);
}

INSTANTIATE_TEST_SUITE_P(
    Chunks, ErrorNoteCase,
    ::testing::Values(ErrorChunk{"Plain", "bus lost\n", "bus lost"},
                      ErrorChunk{"InnerBreaksStay", " \tone\ntwo\r\n", "one\ntwo"},
                      ErrorChunk{"OnlyWhiteSpace", " \r\n\t\v\f", std::nullopt},
                      ErrorChunk{"Empty", "", std::nullopt},
                      ErrorChunk{"UnicodeSpaces", "\xC2\xA0x\xE2\x80\xA8\xE3\x80\x80", "x"},
                      ErrorChunk{"NotUtf8", "caf\xE9", std::nullopt},
                      ErrorChunk{"CutSequence", "ok \xE2\x82", std::nullopt},
                      ErrorChunk{"Overlong", "\xC0\xAF", std::nullopt},
                      ErrorChunk{"Surrogate", "\xED\xA0\x80", std::nullopt},
                      ErrorChunk{"MultiByteKept", " caf\xC3\xA9 ", "caf\xC3\xA9"}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace tunelark
