// The follower with a real adapter run: the fake adapter under /usr/bin/perl.
#include <gtest/gtest.h>

#include "FakeAdapter.hpp"
#include "process/Process.hpp"

namespace tunelark::test {
namespace {

// Every test gets a fresh setting. "adapter" is a reference into it and so has to be declared
// after it.
class Stream : public ::testing::Test {
 protected:
  NowPlayingSetting setting;
  FakeAdapter& adapter = setting.adapter;
};

TEST_F(Stream, LaunchesStreamWithItsOptions) {
  // Keeps the run alive, so that no restart adds a second call while the test looks at the first.
  adapter.script({"hold"});
  setting.start();
  const auto calls = adapter.waitForCalls(1, 5s);
  ASSERT_EQ(calls.size(), 1u);
  // Script path and framework, followed by the command and its two options.
  ASSERT_EQ(calls[0].words.size(), 5u);
  EXPECT_EQ(calls[0].words[0], adapterScript);
  EXPECT_TRUE(calls[0].words[1].ends_with("/MediaRemoteAdapter.framework"));
  EXPECT_EQ(std::vector<std::string>(calls[0].words.begin() + 2, calls[0].words.end()),
            (std::vector<std::string>{"stream", "--micros", "--debounce=60"}));
  EXPECT_TRUE(setting.records("L").empty());
}

// The first write ends inside the key "payload" and the second completes it, so Two appears only
// if the rest is kept between reads. The carriage returns before the line feeds must not spoil the
// JSON.
TEST_F(Stream, LinesCutAcrossWritesAndCrLfEndings) {
  adapter.script({
      R"(part {"type":"data","payload":{"title":"One"}}\n{"type":"data","pay)",
      "sleep 0.1",
      R"(part load":{"title":"Two"}}\r\n)",
      "sleep 0.1",
      R"(out {"type":"data","payload":{"title":"Three"}}\r)",
      R"(part {"type":"data","payload":{"title":"Unfinished"}})",
      "hold",
  });
  setting.start();
  const auto sent = setting.waitForRecords("N", 3);
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0][3], "One");
  EXPECT_EQ(sent[1][3], "Two");
  EXPECT_EQ(sent[2][3], "Three");
}

// Two is complete JSON and lacks nothing but its line feed, yet it must not be sent. The 500 ms
// wait ends well before the restart delay of 3 s, so a second run cannot blur the result.
TEST_F(Stream, UnfinishedLineAtEndOfFileIsDropped) {
  adapter.script({R"(out {"type":"data","payload":{"title":"One"}})",
                  R"(part {"type":"data","payload":{"title":"Two"}})", "exit 0"});
  setting.start();
  ASSERT_EQ(setting.waitForRecords("N", 1).size(), 1u);
  EXPECT_EQ(setting.waitForRecords("N", 2, 500ms).size(), 1u);
}

TEST_F(Stream, ErrorChunksBecomeNotes) {
  // The pauses keep the writes apart as separate chunks. UTF-8 is judged for a whole chunk, so a
  // bad byte arriving together with good lines would take them along. The blank and the malformed
  // chunk leave no note, and three notes come from four chunks.
  adapter.script({"err  first problem\\n", "sleep 0.2", "err \\n \\t\\n", "sleep 0.2",
                  "err bad \\xff byte", "sleep 0.2", "err two\\nlines\\n", "hold"});
  setting.start();
  const auto notes = setting.waitForRecords("L", 2);
  // At least two, since the third note may already be there when the output is read.
  ASSERT_GE(notes.size(), 2u);
  EXPECT_EQ(notes[0], std::vector<std::string>{"now-playing adapter: first problem"});
  // Each line of a chunk is a note of its own.
  const auto more = setting.waitForRecords("L", 3);
  ASSERT_EQ(more.size(), 3u);
  EXPECT_EQ(more[1], std::vector<std::string>{"now-playing adapter: two"});
  EXPECT_EQ(more[2], std::vector<std::string>{"now-playing adapter: lines"});
  // Leaves time for a surplus note to show up before the count is checked again.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(setting.records("L").size(), 3u);
  for (const auto& line : setting.output.waitForLines(3, 1s)) EXPECT_TRUE(line.starts_with("L"));
}

TEST_F(Stream, MissingAdapterIsOneNoteAndNoRecord) {
  adapter.script({R"(out {"type":"data","payload":{"title":"One"}})"});
  // Has to change before start(). The FakeAdapter destructor clears the path again, so the next
  // test does not see it.
  adapterScript += ".missing";
  setting.start();
  const auto notes = setting.waitForRecords("L", 1);
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0][0], "no now-playing adapter beside the helper (" + adapterLibrary + ")");
  // A launch or a repeated note would show within this pause.
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(adapter.calls().empty());
  EXPECT_TRUE(setting.records("N").empty());
  EXPECT_EQ(setting.records("L").size(), 1u);
}

// The system refuses to start the program.
TEST_F(Stream, LaunchFailureIsReportedOnce) {
  adapter.script({"exit 0"});
  setting.startWithOversizedEnvironment();
  const auto notes = setting.waitForRecords("L", 1);
  ASSERT_EQ(notes.size(), 1u);
  // Ends with the system's text for E2BIG, the error for an environment text beyond the limit. The
  // script never ran, so its log stays empty.
  EXPECT_EQ(notes[0][0], "the now-playing adapter would not start: Argument list too long");
  EXPECT_TRUE(adapter.calls().empty());
}

}  // namespace
}  // namespace tunelark::test
