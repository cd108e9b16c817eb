/*
 * Checks how errorNoteLines turns one chunk of error output into notes, by comparing complete
 * vectors, so order and count matter as much as text. Lines are trimmed and blank ones vanish,
 * while a single malformed UTF-8 sequence makes the whole chunk yield nothing.
 */
#include <gtest/gtest.h>

#include "nowplaying/ErrorNote.hpp"

namespace tunelark {
namespace {

struct ErrorChunk {
  const char* name;
  std::string chunk;
  // Notes in chunk order. Empty when the chunk is blank or not valid UTF-8: "caf\xE9\nok" gives no
  // note at all, not even "ok".
  std::vector<std::string> notes;
};

class ErrorNoteCase : public ::testing::TestWithParam<ErrorChunk> {};

// For "\n\n a \r\r\n\t\nb" the blank pieces between the breaks fall away and {"a", "b"} is left.
// The last "b" counts although no line break ends it.
TEST_P(ErrorNoteCase, OneTrimmedTextForEachLine) {
  EXPECT_EQ(errorNoteLines(GetParam().chunk), GetParam().notes);
}

INSTANTIATE_TEST_SUITE_P(
    Chunks, ErrorNoteCase,
    ::testing::Values(ErrorChunk{"Plain", "bus lost\n", {"bus lost"}},
                      ErrorChunk{"EachLineItsOwn", " \tone\ntwo\r\n", {"one", "two"}},
                      ErrorChunk{"ForgedRecordStaysANote",
                                 "a\nN\x1f"
                                 "forged\n",
                                 {"a",
                                  "N\x1f"
                                  "forged"}},
                      ErrorChunk{"BlankLinesDropped", "\n\n a \r\r\n\t\nb", {"a", "b"}},
                      ErrorChunk{"EveryLineBreak",
                                 "a\x0b"
                                 "b\x0c"
                                 "c\rd\x1c"
                                 "e\x1d"
                                 "f\x1e"
                                 "g\xC2\x85"
                                 "h\xE2\x80\xA8"
                                 "i\xE2\x80\xA9"
                                 "j",
                                 {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j"}},
                      ErrorChunk{"OnlyWhiteSpace", " \r\n\t\v\f", {}}, ErrorChunk{"Empty", "", {}},
                      ErrorChunk{"UnicodeSpaces", "\xC2\xA0x\xE2\x80\xA8\xE3\x80\x80", {"x"}},
                      ErrorChunk{"NotUtf8", "caf\xE9\nok", {}},
                      ErrorChunk{"CutSequence", "ok \xE2\x82", {}},
                      ErrorChunk{"Overlong", "\xC0\xAF", {}},
                      ErrorChunk{"Surrogate", "\xED\xA0\x80", {}},
                      ErrorChunk{"MultiByteKept", " caf\xC3\xA9 ", {"caf\xC3\xA9"}}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace tunelark
