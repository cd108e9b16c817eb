// Watch mode run as its parent runs it: a copy of the built executable with the fake
// adapter beside it, requests on standard input, records read from standard output.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <map>
#include <thread>

#include "support/HelperCopy.hpp"

namespace tunelark {
namespace {

using namespace std::chrono_literals;
using test::Child;
using test::fields;
using test::HelperCopy;
using Clock = std::chrono::steady_clock;

const std::string kSep = "\x1f";
// Compared as a whole, so a new version number in the helper's first record needs the same change
// here.
const std::string kHello = "H" + kSep + "0.1.0";
const std::string kPlayer = "org.example.player";

// The fake adapter's line for one song of kPlayer.
std::string songLine(const std::string& title) {
  // The title goes into the JSON as it stands, so it must not contain quotes or backslashes. The
  // song is paused at 42 s of 180 s, in microseconds, so its position does not move on and can be
  // compared exactly.
  return R"(out {"type":"data","payload":{"bundleIdentifier":")" + kPlayer + R"(","title":")" +
         title +
         R"(","artist":"An Artist","album":"An Album","playing":false,"durationMicros":180000000,)"
         R"("elapsedTimeMicros":42000000}})";
}

// The fields of `line` after its tag.
std::vector<std::string> after(const std::string& line) {
  // Dropping the tag lets an "R" record be compared with the "N" record of the same song. It also
  // moves each index down by one: field 8 of the line is element 7 here.
  auto parts = fields(line);
  parts.erase(parts.begin());
  return parts;
}

class WatchRunTest : public testing::Test {
 protected:
  // Watch mode writes nothing for people: its standard error stays empty (a sanitizer's
  // report would show here).
  void TearDown() override {
    for (const auto& child : children_) EXPECT_EQ(child->drainErr(), "");
  }
  Child* start(const std::vector<std::string>& words = {"watch"}) {
    children_.push_back(std::make_unique<Child>(helper_.command(words), helper_.environment()));
    // The vector keeps ownership. The pointer stays valid when more children are added, because
    // only the unique_ptr moves, not the Child.
    return children_.back().get();
  }
  // Starts watch mode with the adapter playing `instructions` and reads "H" and "F". The
  // adapter starts before the first full-screen check, so it is held back until "F" is
  // read: otherwise its first record may come before "F".
  Child* started(const std::vector<std::string>& instructions) {
    // The gate is a file named like the library with ".go" added, which is created below once both
    // records are read.
    std::vector<std::string> gated{"await go"};
    gated.insert(gated.end(), instructions.begin(), instructions.end());
    helper_.play(gated);
    auto child = start();
    const auto lines = child->readLines(2, 5s);
    // A failed comparison does not stop here: the gate is still opened and the caller gets its
    // child, so later checks report on their own.
    EXPECT_EQ(lines, (std::vector<std::string>{kHello, "F"}));
    std::ofstream(helper_.library().string() + ".go").close();
    return child;
  }
  // Starts watch mode with one song known and gives its "N" record.
  Child* startedWithSong(std::string& record) {
    auto child = started({songLine("A Song"), "hold"});
    const auto lines = child->readLines(1, 5s);
    EXPECT_EQ(lines.size(), 1U);
    // When no line came, `record` keeps the caller's value; an empty one then fails the check for
    // "N" below.
    if (!lines.empty()) record = lines[0];
    EXPECT_TRUE(record.starts_with("N" + kSep)) << record;
    return child;
  }
  std::string nextLine(Child& child, std::chrono::milliseconds limit = 5s) {
    const auto lines = child.readLines(1, limit);
    // The placeholder makes a missing line fail the caller's comparison with a readable message,
    // where indexing the empty vector would be undefined.
    return lines.empty() ? std::string("(nothing)") : lines[0];
  }
  // The "send" runs of the adapter, each as its command and code.
  std::vector<std::vector<std::string>> sends() {
    std::vector<std::vector<std::string>> found;
    // Element 0 of a call is the script and the adapter's own words begin at element 2. The
    // "stream" run is skipped, and a play-pause run comes out as {"send", "2"}.
    for (const auto& call : helper_.calls()) {
      if (call.size() >= 3 && call[2] == "send") found.emplace_back(call.begin() + 2, call.end());
    }
    return found;
  }

  // Declared before the children and so destroyed after them: the copied executable outlives the
  // Child objects that run it.
  HelperCopy helper_;
  std::vector<std::unique_ptr<Child>> children_;
};

// --- start-up ---

struct StartCase {
  const char* name;
  bool library;
  bool script;
};

// Builds its own HelperCopy in the test body, as the adapter's files have to be removed before the
// helper starts.
class WatchStartTest : public testing::TestWithParam<StartCase> {};

TEST_P(WatchStartTest, HelloThenFullScreenRecord) {
  HelperCopy helper;
  if (!GetParam().library) std::filesystem::remove(helper.library());
  if (!GetParam().script) std::filesystem::remove(helper.script());
  Child child(helper.command({"watch"}), helper.environment());
  const bool missing = !GetParam().library || !GetParam().script;
  // With a file missing the note comes between "H" and "F", so three lines are due instead of two.
  const auto lines = child.readLines(missing ? 3 : 2, 5s);
  std::vector<std::string> expected{kHello};
  if (missing) {
    // The note names the library even when only the script is missing.
    expected.push_back("L" + kSep + "no now-playing adapter beside the helper (" +
                       helper.library().string() + ")");
  }
  expected.push_back("F");
  EXPECT_EQ(lines, expected);
  if (!missing) {
    // The run is logged by the adapter's own process, which may get there after "F" has been read,
    // so the log is waited for.
    const auto calls = helper.waitForCalls(1, 5s);
    ASSERT_EQ(calls.size(), 1U);
    EXPECT_EQ(calls[0][0], helper.script().string());
    EXPECT_EQ(std::vector<std::string>(calls[0].begin() + 2, calls[0].end()),
              (std::vector<std::string>{"stream", "--micros", "--debounce=60"}));
  }
}

INSTANTIATE_TEST_SUITE_P(Adapter, WatchStartTest,
                         testing::Values(StartCase{"present", true, true},
                                         StartCase{"library_missing", false, true},
                                         StartCase{"script_missing", true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// The adapter files are looked for beside the executable a link leads to, not beside the
// link.
TEST(WatchLinkTest, AdapterBesideTheLinksTarget) {
  HelperCopy target;
  test::TempFolder elsewhere;
  // The link's folder holds no adapter. If the helper looked there, the second line would be the
  // "L" note and not "F".
  std::filesystem::create_symlink(target.executable(), elsewhere.path() / "tunelark-helper");
  target.play({"hold"});
  Child child({(elsewhere.path() / "tunelark-helper").string(), "watch"}, target.environment());
  EXPECT_EQ(child.readLines(2, 5s), (std::vector<std::string>{kHello, "F"}));
  const auto calls = target.waitForCalls(1, 5s);
  ASSERT_EQ(calls.size(), 1U);
  EXPECT_EQ(calls[0][0], target.script().string());
}

TEST(WatchLinkTest, NoteNamesTheLibraryBesideTheLinksTarget) {
  // The reverse of the test above: the target's folder has no adapter and the link's folder has
  // one. A helper that searched beside the link would find it and write no note.
  HelperCopy target(false);
  test::TempFolder elsewhere;
  test::placeFakeAdapter(elsewhere.path());
  std::filesystem::create_symlink(target.executable(), elsewhere.path() / "tunelark-helper");
  Child child({(elsewhere.path() / "tunelark-helper").string(), "watch"}, target.environment());
  const auto lines = child.readLines(2, 5s);
  ASSERT_EQ(lines.size(), 2U);
  EXPECT_EQ(lines[1], "L" + kSep + "no now-playing adapter beside the helper (" +
                          target.library().string() + ")");
}

// --- requests ---

TEST_F(WatchRunTest, ReadWithoutSongIsEAlone) {
  auto child = started({"hold"});
  child->write("read\n");
  // Reads raw bytes, not lines, so that a carriage return or any other extra byte before the line
  // feed would show.
  EXPECT_EQ(child->readBytes(2, 5s), "E\n");
}

TEST_F(WatchRunTest, ReadWithSongIsOneRecordThenE) {
  std::string record;
  auto child = startedWithSong(record);
  // Fields after the word "read" are ignored, so both requests must give the same record.
  for (const std::string& request :
       {std::string("read\n"), "read" + kSep + "more" + kSep + "fields\n"}) {
    SCOPED_TRACE(request);
    child->write(request);
    const auto lines = child->readLines(2, 5s);
    ASSERT_EQ(lines.size(), 2U);
    EXPECT_EQ(fields(lines[0]).size(), 9U);
    EXPECT_EQ(fields(lines[0])[0], "R");
    // The answer must repeat the song's record in every field; just the tag differs, "R" for "N".
    EXPECT_EQ(after(lines[0]), after(record));
    EXPECT_EQ(lines[1], "E");
  }
}

// A request that gets no answer is followed by "read": the next line must be its "E".
struct SilentCase {
  const char* name;
  std::string request;
};

// WithParamInterface adds the parameter to the existing fixture. TestWithParam would bring in
// testing::Test a second time.
class WatchSilentRequestTest : public WatchRunTest,
                               public testing::WithParamInterface<SilentCase> {};

TEST_P(WatchSilentRequestTest, NoAnswer) {
  std::string record;
  auto child = startedWithSong(record);
  // Both requests go out in one write. As a song is known, "read" is answered with "R" first, so
  // anything written for the silent request would take its place as the first line.
  child->write(GetParam().request + "read\n");
  const auto lines = child->readLines(2, 5s);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0].substr(0, 1), "R") << lines[0];
}

// The play-pause row is a valid request that starts a "send" run, yet it writes no record either.
INSTANTIATE_TEST_SUITE_P(
    Requests, WatchSilentRequestTest,
    testing::Values(SilentCase{"pos_alone", "pos\n"}, SilentCase{"pos_alone_crlf", "pos\r\n"},
                    SilentCase{"empty_line", "\n"}, SilentCase{"unknown_word", "stop\n"},
                    SilentCase{"upper_case_word", "READ\n"},
                    SilentCase{"ctl_without_command", "ctl" + kSep + kPlayer + "\n"},
                    SilentCase{"ctl_play_pause", "ctl" + kSep + kPlayer + kSep + "play-pause\n"}),
    [](const auto& info) { return std::string(info.param.name); });

struct PositionCase {
  const char* name;
  std::string request;
  std::string player;  // as the answer must echo it
  bool matches;
};

class WatchPositionTest : public WatchRunTest, public testing::WithParamInterface<PositionCase> {};

TEST_P(WatchPositionTest, OnePLine) {
  std::string record;
  auto child = startedWithSong(record);
  child->write(GetParam().request + "read\n");
  const auto lines = child->readLines(3, 5s);
  ASSERT_EQ(lines.size(), 3U);
  // The answer is the player, the last field of the song's record and the position in
  // microseconds. That field is element 8 of the whole line and so element 7 once after() has
  // removed the tag.
  if (GetParam().matches) {
    // The paused song stands where the adapter said.
    EXPECT_EQ(lines[0],
              "P" + kSep + GetParam().player + kSep + after(record)[7] + kSep + "42000000");
  } else {
    // For a player that is not the current one the name is still echoed, followed by two empty
    // fields, so the line keeps its four fields.
    EXPECT_EQ(lines[0], "P" + kSep + GetParam().player + kSep + kSep);
  }
  EXPECT_EQ(lines[1].substr(0, 1), "R");
  EXPECT_EQ(lines[2], "E");
}

// An empty player is echoed as empty and does not stand for the current one. A trailing carriage
// return is not part of the name, and the stray byte 0xFF comes back as the three bytes of U+FFFD.
INSTANTIATE_TEST_SUITE_P(
    Requests, WatchPositionTest,
    testing::Values(
        PositionCase{"current_player", "pos" + kSep + kPlayer + "\n", kPlayer, true},
        PositionCase{"current_player_crlf", "pos" + kSep + kPlayer + "\r\n", kPlayer, true},
        PositionCase{"other_player", "pos" + kSep + "nobody\n", "nobody", false},
        PositionCase{"other_player_crlf", "pos" + kSep + "nobody\r\n", "nobody", false},
        PositionCase{"empty_player", "pos" + kSep + "\n", "", false},
        PositionCase{"extra_fields", "pos" + kSep + "nobody" + kSep + "x\n", "nobody", false},
        PositionCase{"invalid_utf8_replaced", "pos" + kSep + "ab\xff\n", "ab\xef\xbf\xbd", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(WatchRunTest, ReadWithCrLfIsAnswered) {
  auto child = started({"hold"});
  child->write("read\r\n");
  EXPECT_EQ(child->readBytes(2, 5s), "E\n");
}

TEST_F(WatchRunTest, ControlRunsTheAdapterOnlyForTheCurrentPlayer) {
  std::string record;
  auto child = startedWithSong(record);
  // Three requests that must start nothing come first: a player that is not current, a missing
  // command and an unknown command. The play-pause after them shows that they have been passed.
  child->write("ctl" + kSep + "nobody" + kSep + "next\n");
  child->write("ctl" + kSep + kPlayer + "\n");
  child->write("ctl" + kSep + kPlayer + kSep + "stop\n");
  child->write("ctl" + kSep + kPlayer + kSep + "play-pause\r\n");
  // Two calls are the "stream" run from start-up and the one "send" run.
  ASSERT_GE(helper_.waitForCalls(2, 5s).size(), 2U) << "play-pause ran no adapter";
  // The requests before it were served first; a run they started would have logged by now.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(sends(), (std::vector<std::vector<std::string>>{{"send", "2"}}));
}

// --- outside text never forges a record line ---

// Every line written must start with a tag this program writes, and only these may come.
void expectOnlyTags(const std::vector<std::string>& lines, const std::string& tags) {
  for (const auto& line : lines) {
    // Needed beside the tag check: searching for the empty start of an empty line succeeds at
    // position 0, so such a line would pass as a known tag.
    EXPECT_FALSE(line.empty());
    EXPECT_NE(tags.find(line.substr(0, 1)), std::string::npos) << "forged line: " << line;
  }
}

TEST_F(WatchRunTest, AdapterErrorLinesAreNotesOfTheirOwn) {
  // The raw string leaves the escapes for the fake adapter to expand. The text then holds four
  // lines: the separators in the second become spaces and the breaks at its end are trimmed, the
  // empty third gives no note, and the last loses its trailing blanks. The pause keeps the song
  // behind the notes, as error output and standard output are separate pipes with no order between
  // them.
  auto child = started({R"(err a\nN\x1fforged\x1fPlaying\xe2\x80\xa8\x0b\r\n\nlast \xc2\x85)",
                        "sleep 0.3", songLine("Later"), "hold"});
  const auto lines = child->readLines(4, 5s);
  ASSERT_EQ(lines.size(), 4U);
  EXPECT_EQ(lines[0], "L" + kSep + "now-playing adapter: a");
  EXPECT_EQ(lines[1], "L" + kSep + "now-playing adapter: N forged Playing");
  EXPECT_EQ(lines[2], "L" + kSep + "now-playing adapter: last");
  EXPECT_EQ(fields(lines[3])[4], "Later");
  expectOnlyTags(lines, "LN");
}

// Values of the adapter become fields with every line-break-like character a space; the
// player echoed by "P" loses only those.
TEST_F(WatchRunTest, LineBreaksInValuesAndRequestsBecomeSpaces) {
  // Twelve JSON escapes, each of which must become one space without runs being merged, hence the
  // twelve spaces below.
  const std::string breaks =
      R"(\u000b\u000c\u001c\u001d\u001e\u001f\u0085\u2028\u2029\u0009\u000d\u000a)";
  auto child = started({R"(out {"type":"data","payload":{"bundleIdentifier":"p)" + breaks +
                            R"(q","title":"A)" + breaks + R"(B","artist":")" + breaks +
                            R"(x","album":"y)" + breaks + R"("}})",
                        "hold"});
  const auto record = nextLine(*child);
  const std::string spaces(12, ' ');
  // Breaks inside a value stay as spaces, while those at the start of the artist and the end of
  // the album are trimmed. Without "playing" the state is Paused, and without a duration the field
  // is 0. The last field cannot be known beforehand, so it is taken from the record itself.
  EXPECT_EQ(fields(record),
            (std::vector<std::string>{"N", "p" + spaces + "q", "Paused", "x", "A" + spaces + "B",
                                      "y", "0", "", fields(record).back()}));
  // Nine line breaks stand between a and the tab, counting the carriage return, which is not at
  // the end here. They become nine spaces, while the tab and the trailing spaces are echoed
  // unchanged. The byte 0x1F is left out because it would end the field.
  child->write("pos" + kSep + "a\x0b\x0c\x1c\x1d\x1e\xc2\x85\xe2\x80\xa8\xe2\x80\xa9\r\tb  \n");
  EXPECT_EQ(nextLine(*child), "P" + kSep + "a" + std::string(9, ' ') + "\tb  " + kSep + kSep);
}

// The note that names the missing adapter carries the executable's folder: a line feed in
// it stays inside the note.
TEST(WatchNoteTest, FolderWithLineFeedStaysInOneNote) {
  test::TempFolder top;
  // The literal is split before "forged" because its f is a hex digit and would be taken into the
  // escape.
  const auto folder = top.path() /
                      "a\nN\x1f"
                      "forged\xe2\x80\xa8";
  std::filesystem::create_directory(folder);
  std::filesystem::copy_file(test::kHelper, folder / "tunelark-helper");
  // Lends only its environment; the executable that runs is the one copied into the oddly named
  // folder.
  HelperCopy settings(false);
  Child child({(folder / "tunelark-helper").string(), "watch"}, settings.environment());
  const auto lines = child.readLines(3, 5s);
  ASSERT_EQ(lines.size(), 3U);
  // The line feed, the separator and U+2028 each become one space. The last one is kept, as it
  // stands inside the path and not at the end of the note.
  EXPECT_EQ(lines[1], "L" + kSep + "no now-playing adapter beside the helper (" +
                          (top.path() / "a N forged " / "libMediaRemoteAdapter.dylib").string() +
                          ")");
  expectOnlyTags(lines, "HLF");
}

// --- numbers beyond the 64-bit and double ranges ---

struct BigNumberCase {
  const char* name;
  std::string key;
  // Kept as text so that a number such as 1e400, which no double can hold, reaches the helper's
  // parser unchanged.
  std::string number;
  std::string duration;  // field 6 of the record
  std::string position;  // micros of the "P" answer
};

class WatchBigNumberTest : public WatchRunTest,
                           public testing::WithParamInterface<BigNumberCase> {};

TEST_P(WatchBigNumberTest, LineIsAppliedWithTheNumberClamped) {
  // Sound values for every key; the row replaces one of them. The map keeps each key once, so the
  // payload never carries a duplicate.
  std::map<std::string, std::string> numbers{
      {"durationMicros", "180000000"}, {"elapsedTimeMicros", "42000000"}, {"unread", "[0]"}};
  numbers[GetParam().key] = GetParam().number;
  std::string payload;
  // Each pair brings its own leading comma, since the payload is appended after "playing" and its
  // value.
  for (const auto& [key, number] : numbers) payload += ",\"" + key + "\":" + number;
  auto child = started({R"(out {"type":"data","payload":{"bundleIdentifier":")" + kPlayer +
                            R"(","title":"Big","playing":false)" + payload + "}}",
                        "hold"});
  const auto record = nextLine(*child);
  ASSERT_EQ(fields(record).size(), 9U) << record;
  EXPECT_EQ(fields(record)[6], GetParam().duration);
  child->write("pos" + kSep + kPlayer + "\n");
  EXPECT_EQ(nextLine(*child),
            "P" + kSep + kPlayer + kSep + fields(record)[8] + kSep + GetParam().position);
}

// A duration outside the signed 64-bit range takes the nearest end: 2 to the power of 64 becomes
// 9223372036854775807. An elapsed time is further held between 0 and the duration, so the same
// number gives 180000000 and a hugely negative one gives 0. With a negative duration there is no
// upper bound to apply, and the position stays 42000000. The unread rows show that such a number
// elsewhere does not spoil the line.
INSTANTIATE_TEST_SUITE_P(
    Numbers, WatchBigNumberTest,
    testing::Values(
        BigNumberCase{"unread_two_to_64", "unread", "18446744073709551616", "180000000",
                      "42000000"},
        BigNumberCase{"unread_below_int64", "unread", "-9223372036854775809", "180000000",
                      "42000000"},
        BigNumberCase{"unread_huge", "unread", "1e400", "180000000", "42000000"},
        BigNumberCase{"unread_huge_negative", "unread", "[-1e400]", "180000000", "42000000"},
        BigNumberCase{"duration_two_to_64", "durationMicros", "18446744073709551616",
                      "9223372036854775807", "42000000"},
        BigNumberCase{"duration_below_int64", "durationMicros", "-9223372036854775809",
                      "-9223372036854775808", "42000000"},
        BigNumberCase{"duration_huge", "durationMicros", "1e400", "9223372036854775807",
                      "42000000"},
        BigNumberCase{"duration_huge_negative", "durationMicros", "-1e400", "-9223372036854775808",
                      "42000000"},
        BigNumberCase{"elapsed_two_to_64", "elapsedTimeMicros", "18446744073709551616", "180000000",
                      "180000000"},
        BigNumberCase{"elapsed_huge", "elapsedTimeMicros", "1e400", "180000000", "180000000"},
        BigNumberCase{"elapsed_huge_negative", "elapsedTimeMicros", "-1e400", "180000000", "0"},
        BigNumberCase{"elapsed_below_int64", "elapsedTimeMicros", "-9223372036854775809",
                      "180000000", "0"}),
    [](const auto& info) { return std::string(info.param.name); });

// --- the end of the pipes ---

TEST_F(WatchRunTest, ClosedInputEndsAtOnceWhileAdapterRuns) {
  auto child = started({songLine("A Song"), "hold"});
  // The song must be known before the request goes out, or the answer would be "E" without an "R".
  ASSERT_EQ(nextLine(*child).substr(0, 1), "N");
  // A last request without its line feed still counts.
  child->write("read");
  const auto closed = Clock::now();
  child->closeInput();
  const auto status = child->wait(3s);
  // An empty status means the time ran out. The adapter is still on "hold", so a helper that
  // waited for it to finish would fail here.
  ASSERT_TRUE(status) << "still running with its input closed";
  EXPECT_EQ(*status, 0);
  EXPECT_LT(Clock::now() - closed, 2s);
  // What was written before the exit stays in the pipe and can still be read afterwards.
  const auto lines = child->readLines(2, 1s);
  ASSERT_EQ(lines.size(), 2U);
  EXPECT_EQ(lines[0].substr(0, 2), "R" + kSep);
  EXPECT_EQ(lines[1], "E");
}

struct ClosedOutputCase {
  const char* name;
  bool byRequest;  // else by a record of the adapter
};

class WatchClosedOutputTest : public WatchRunTest,
                              public testing::WithParamInterface<ClosedOutputCase> {};

TEST_P(WatchClosedOutputTest, NextRecordEndsWithStatusZero) {
  // The pause lets the output be closed before the song arrives. The first write after that is the
  // answer to "read" in one case and the song's "N" record in the other, and either must end the
  // helper.
  auto child = started({"sleep 0.6", songLine("Late"), "hold"});
  child->closeOutput();
  if (GetParam().byRequest) child->write("read\n");
  const auto status = child->wait(5s);
  ASSERT_TRUE(status) << "still running with its output closed";
  EXPECT_EQ(*status, 0);
  EXPECT_EQ(child->drainErr(), "");
}

INSTANTIATE_TEST_SUITE_P(Writers, WatchClosedOutputTest,
                         testing::Values(ClosedOutputCase{"answer", true},
                                         ClosedOutputCase{"now_playing_record", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// "read" requests sent without pause while the adapter streams songs as fast as it can:
// every "R" is followed by its "E" with nothing between, and every request is answered.
TEST_F(WatchRunTest, ReadAnswersStayWholeWhileRecordsStream) {
  constexpr int kSongs = 3000;
  std::vector<std::string> instructions;
  for (int i = 0; i < kSongs; ++i) instructions.push_back(songLine("Song " + std::to_string(i)));
  instructions.push_back("hold");
  auto child = started(instructions);
  ASSERT_EQ(nextLine(*child).substr(0, 1), "N");

  // Shared by both threads and therefore atomic. `reads` is a plain int: the requests thread alone
  // changes it, and this thread looks at it only after join().
  std::atomic<bool> streaming = true;
  int reads = 0;
  std::thread requests([&] {
    // Two requests in one write, so that a second one is already waiting while the first is
    // answered.
    const std::string pair = "read\nread\n";
    // write() may throw once the helper is gone, and an exception leaving the thread's function
    // would end the whole test program.
    try {
      // Bounded, so that a slow build (sanitizers) still answers them all in time.
      while (streaming && reads < 3000) {
        child->write(pair);
        reads += 2;
        std::this_thread::sleep_for(100us);
      }
    } catch (const std::exception&) {
      // Watch mode ended; the counts below tell.
    }
  });
  // `songs` starts at 1 because the first "N" was read above.
  int answers = 0, songs = 1, broken = 0;
  bool inAnswer = false;
  const auto deadline = Clock::now() + 20s;
  while (Clock::now() < deadline) {
    // After the last song no more requests are sent. The loop then reads on until the answers
    // still under way have come and `answers` equals `reads`.
    if (songs == kSongs && streaming) {
      streaming = false;
      requests.join();
    }
    if (!streaming && answers == reads) break;
    const auto lines = child->readLines(1, 5s);
    if (lines.empty()) break;
    const auto& line = lines[0];
    const auto tag = fields(line)[0];
    // Between "R" and its "E" any other line counts as broken, even a complete "N" record.
    if (inAnswer && line != "E") ++broken;
    if (tag == "R") {
      EXPECT_EQ(fields(line).size(), 9U);
      inAnswer = true;
    } else if (tag == "E") {
      inAnswer = false;
      ++answers;
    } else if (tag == "N") {
      ++songs;
    } else {
      ADD_FAILURE() << "unexpected line: " << line.substr(0, 40);
    }
  }
  // Reached with the thread still running when the deadline passed or no line came for 5 s. It
  // must be joined first: destroying a running std::thread ends the program, and `reads` is
  // compared below.
  if (streaming) {
    streaming = false;
    requests.join();
  }
  EXPECT_EQ(broken, 0) << "answers broken by other records";
  EXPECT_EQ(songs, kSongs);
  EXPECT_EQ(answers, reads);
}

}  // namespace
}  // namespace tunelark
