// Watch mode run as its parent runs it: a copy of the built executable with the fake
// adapter beside it, requests on standard input, records read from standard output.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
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
const std::string kHello = "H" + kSep + "0.1.0";
const std::string kPlayer = "org.example.player";

// The fake adapter's line for one song of kPlayer.
std::string songLine(const std::string& title) {
  return R"(out {"type":"data","payload":{"bundleIdentifier":")" + kPlayer + R"(","title":")" +
         title +
         R"(","artist":"An Artist","album":"An Album","playing":false,"durationMicros":180000000,)"
         R"("elapsedTimeMicros":42000000}})";
}

// The fields of `line` after its tag.
std::vector<std::string> after(const std::string& line) {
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
    return children_.back().get();
  }
  // Starts watch mode with the adapter playing `instructions` and reads "H" and "F". The
  // adapter starts before the first full-screen check, so it is held back until "F" is
  // read: otherwise its first record may come before "F".
  Child* started(const std::vector<std::string>& instructions) {
    std::vector<std::string> gated{"await go"};
    gated.insert(gated.end(), instructions.begin(), instructions.end());
    helper_.play(gated);
    auto child = start();
    const auto lines = child->readLines(2, 5s);
    EXPECT_EQ(lines, (std::vector<std::string>{kHello, "F"}));
    std::ofstream(helper_.library().string() + ".go").close();
    return child;
  }
  // Starts watch mode with one song known and gives its "N" record.
  Child* startedWithSong(std::string& record) {
    auto child = started({songLine("A Song"), "hold"});
    const auto lines = child->readLines(1, 5s);
    EXPECT_EQ(lines.size(), 1U);
    if (!lines.empty()) record = lines[0];
    EXPECT_TRUE(record.starts_with("N" + kSep)) << record;
    return child;
  }
  std::string nextLine(Child& child, std::chrono::milliseconds limit = 5s) {
    const auto lines = child.readLines(1, limit);
    return lines.empty() ? std::string("(nothing)") : lines[0];
  }
  // The "send" runs of the adapter, each as its command and code.
  std::vector<std::vector<std::string>> sends() {
    std::vector<std::vector<std::string>> found;
    for (const auto& call : helper_.calls()) {
      if (call.size() >= 3 && call[2] == "send") found.emplace_back(call.begin() + 2, call.end());
    }
    return found;
  }

  HelperCopy helper_;
  std::vector<std::unique_ptr<Child>> children_;
};

// --- start-up ---

struct StartCase {
  const char* name;
  bool library;
  bool script;
};

class WatchStartTest : public testing::TestWithParam<StartCase> {};

TEST_P(WatchStartTest, HelloThenFullScreenRecord) {
  HelperCopy helper;
  if (!GetParam().library) std::filesystem::remove(helper.library());
  if (!GetParam().script) std::filesystem::remove(helper.script());
  Child child(helper.command({"watch"}), helper.environment());
  const bool missing = !GetParam().library || !GetParam().script;
  const auto lines = child.readLines(missing ? 3 : 2, 5s);
  std::vector<std::string> expected{kHello};
  if (missing) {
    expected.push_back("L" + kSep + "no now-playing adapter beside the helper (" +
                       helper.library().string() + ")");
  }
  expected.push_back("F");
  EXPECT_EQ(lines, expected);
  if (!missing) {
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
  std::filesystem::create_symlink(target.executable(), elsewhere.path() / "tunelark-helper");
  target.play({"hold"});
  Child child({(elsewhere.path() / "tunelark-helper").string(), "watch"}, target.environment());
  EXPECT_EQ(child.readLines(2, 5s), (std::vector<std::string>{kHello, "F"}));
  const auto calls = target.waitForCalls(1, 5s);
  ASSERT_EQ(calls.size(), 1U);
  EXPECT_EQ(calls[0][0], target.script().string());
}

TEST(WatchLinkTest, NoteNamesTheLibraryBesideTheLinksTarget) {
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
  EXPECT_EQ(child->readBytes(2, 5s), "E\n");
}

TEST_F(WatchRunTest, ReadWithSongIsOneRecordThenE) {
  std::string record;
  auto child = startedWithSong(record);
  for (const std::string& request :
       {std::string("read\n"), "read" + kSep + "more" + kSep + "fields\n"}) {
    SCOPED_TRACE(request);
    child->write(request);
    const auto lines = child->readLines(2, 5s);
    ASSERT_EQ(lines.size(), 2U);
    EXPECT_EQ(fields(lines[0]).size(), 9U);
    EXPECT_EQ(fields(lines[0])[0], "R");
    EXPECT_EQ(after(lines[0]), after(record));
    EXPECT_EQ(lines[1], "E");
  }
}

// A request that gets no answer is followed by "read": the next line must be its "E".
struct SilentCase {
  const char* name;
  std::string request;
};

class WatchSilentRequestTest : public WatchRunTest,
                               public testing::WithParamInterface<SilentCase> {};

TEST_P(WatchSilentRequestTest, NoAnswer) {
  std::string record;
  auto child = startedWithSong(record);
  child->write(GetParam().request + "read\n");
  const auto lines = child->readLines(2, 5s);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0].substr(0, 1), "R") << lines[0];
}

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
  if (GetParam().matches) {
    // The paused song stands where the adapter said.
    EXPECT_EQ(lines[0],
              "P" + kSep + GetParam().player + kSep + after(record)[7] + kSep + "42000000");
  } else {
    EXPECT_EQ(lines[0], "P" + kSep + GetParam().player + kSep + kSep);
  }
  EXPECT_EQ(lines[1].substr(0, 1), "R");
  EXPECT_EQ(lines[2], "E");
}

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
  child->write("ctl" + kSep + "nobody" + kSep + "next\n");
  child->write("ctl" + kSep + kPlayer + "\n");
  child->write("ctl" + kSep + kPlayer + kSep + "stop\n");
  child->write("ctl" + kSep + kPlayer + kSep + "play-pause\r\n");
  ASSERT_GE(helper_.waitForCalls(2, 5s).size(), 2U) << "play-pause ran no adapter";
  // The requests before it were served first; a run they started would have logged by now.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(sends(), (std::vector<std::vector<std::string>>{{"send", "2"}}));
}

// --- the end of the pipes ---

TEST_F(WatchRunTest, ClosedInputEndsAtOnceWhileAdapterRuns) {
  auto child = started({songLine("A Song"), "hold"});
  ASSERT_EQ(nextLine(*child).substr(0, 1), "N");
  // A last request without its line feed still counts.
  child->write("read");
  const auto closed = Clock::now();
  child->closeInput();
  const auto status = child->wait(3s);
  ASSERT_TRUE(status) << "still running with its input closed";
  EXPECT_EQ(*status, 0);
  EXPECT_LT(Clock::now() - closed, 2s);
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

  std::atomic<bool> streaming = true;
  int reads = 0;
  std::thread requests([&] {
    const std::string pair = "read\nread\n";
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
  int answers = 0, songs = 1, broken = 0;
  bool inAnswer = false;
  const auto deadline = Clock::now() + 20s;
  while (Clock::now() < deadline) {
    if (songs == kSongs && streaming) {
      streaming = false;
      requests.join();
    }
    if (!streaming && answers == reads) break;
    const auto lines = child->readLines(1, 5s);
    if (lines.empty()) break;
    const auto& line = lines[0];
    const auto tag = fields(line)[0];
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
