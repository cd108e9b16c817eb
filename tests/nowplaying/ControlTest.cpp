// Transport control: one "send" run with the right code, or none.
#include <gtest/gtest.h>

#include "FakeAdapter.hpp"
#include "process/Process.hpp"

namespace tunelark::test {
namespace {

struct ControlCase {
  const char* name;
  std::string player;
  std::string command;
  std::string code;  // empty: no run
};

// Each case sends one request, then a "previous" that is known to start a run, and compares the
// codes of the send runs in the adapter's call log.
class Control : public ::testing::TestWithParam<ControlCase> {};

TEST_P(Control, StartsOneSendRunForTheCurrentPlayer) {
  const auto& c = GetParam();
  NowPlayingSetting setting;
  setting.adapter.script(
      {R"(out {"type":"data","payload":{"title":"Song","bundleIdentifier":"org.example.one"}})",
       "hold"});
  setting.start();
  // Control compares the request with the current player, so the song has to be known before the
  // first request.
  ASSERT_EQ(setting.waitForRecords("N", 1).size(), 1u);
  setting.nowPlaying->control(c.player, c.command);
  // A run for the current player marks the end: any run the request started logs first.
  setting.nowPlaying->control("org.example.one", "previous");
  // The stream run counts as a call too: stream and marker make 2, and a request that is carried
  // out makes 3.
  const auto calls = setting.adapter.waitForCalls(c.code.empty() ? 2 : 3, 5s);
  // Leaves time for a run that should not exist to reach the log.
  std::this_thread::sleep_for(200ms);
  const auto all = setting.adapter.calls();
  std::vector<std::string> codes;
  for (const auto& call : all) {
    // The words are script, framework, "send" and code; this test skips the stream run.
    if (call.words.size() > 2 && call.words[2] == "send") {
      ASSERT_EQ(call.words.size(), 4u);
      EXPECT_EQ(call.words[0], adapterScript);
      EXPECT_EQ(call.words[1], all[0].words[1]);  // the framework of the stream run
      codes.push_back(call.words[3]);
    }
  }
  // Both lists are sorted, so the order in which the two runs log does not matter. "next" gives 4
  // and 5, while "previous" gives 5 twice.
  std::sort(codes.begin(), codes.end());
  std::vector<std::string> expected{"5"};
  if (!c.code.empty()) expected.push_back(c.code);
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(codes, expected);
  EXPECT_TRUE(setting.records("L").empty());  // control reports nothing
}

INSTANTIATE_TEST_SUITE_P(
    Requests, Control,
    ::testing::Values(ControlCase{"PlayPause", "org.example.one", "play-pause", "2"},
                      ControlCase{"Next", "org.example.one", "next", "4"},
                      ControlCase{"Previous", "org.example.one", "previous", "5"},
                      ControlCase{"AnotherPlayer", "org.example.two", "next", ""},
                      ControlCase{"UnknownCommand", "org.example.one", "stop", ""},
                      ControlCase{"CommandCaseMatters", "org.example.one", "Next", ""},
                      ControlCase{"DefaultPlayerName", "player", "next", ""}),
    [](const auto& info) { return info.param.name; });

TEST(ControlWithoutAdapter, StartsNothing) {
  NowPlayingSetting setting;
  adapterScript += ".missing";
  setting.start();
  // Waiting for the log record makes sure the start has met the missing script before the path is
  // restored.
  ASSERT_EQ(setting.waitForRecords("L", 1).size(), 1u);
  // Drops the 8 characters of ".missing". With the script back in place, its absence can no longer
  // be the reason that no run starts.
  adapterScript = adapterScript.substr(0, adapterScript.size() - 8);
  setting.nowPlaying->take(dataLine(R"({"title":"Song"})"));
  for (const char* command : {"play-pause", "next", "previous"}) {
    setting.nowPlaying->control("player", command);
  }
  // Nothing signals that a run did not happen, so the test waits a while before it looks.
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(setting.adapter.calls().empty());
}

}  // namespace
}  // namespace tunelark::test
