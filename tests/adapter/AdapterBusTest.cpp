// The built adapter, run as the helper runs it, on a private session bus with mpv and the
// test player.
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "adapter/StreamReader.hpp"
#include "support/Adapter.hpp"
#include "support/Players.hpp"
#include "support/SessionBus.hpp"

namespace tunelark::test {
namespace {

using namespace std::chrono_literals;

// The debounce matters to more than the burst test: changes that come close together may share one
// line, so tests that need separate lines wait for each before making the next change.
const std::vector<std::string> kStream{"stream", "--micros", "--debounce=60"};

// GoogleTest builds a new fixture for each test, so each gets a bus of its own and no player left
// from one test can become current in the next.
class AdapterBusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    bus_ = SessionBus::start(why);
    TL_REQUIRE_SERVICE(bus_, why);
  }
  // Starts a long-running adapter on the private bus. Tests declare the child before the reader
  // built on it, so the reader is destroyed first.
  std::unique_ptr<Child> stream() {
    return std::make_unique<Child>(adapterCommand(framework_, kStream), bus_->environment());
  }
  // Runs a second, short-lived adapter to its end on the same bus. It shares nothing with a
  // running stream but the bus, so it has to find the current player by itself.
  Finished adapter(const std::vector<std::string>& args) {
    return runToEnd(adapterCommand(framework_, args), {}, bus_->environment());
  }
  // Null has two meanings, which TL_NEED tells apart: a song that cannot be made is always a
  // failure, while an mpv that does not start is one only on CI and elsewhere leads to a skip.
  std::unique_ptr<Mpv> startMpv(const Tags& tags) {
    std::string why;
    // The counter gives each song its own file, song1 then song2, so a second mpv does not
    // overwrite what the first is playing. The 30 is the length in seconds that the duration check
    // expects as 30e6 microseconds.
    const auto song = makeSong(songs_.path(), "song" + std::to_string(++songCount_), tags, 30, why);
    if (!song) {
      ADD_FAILURE() << why;
      return nullptr;
    }
    auto mpv = Mpv::start(*bus_, *song, why);
    if (!mpv) {
      if (onCi()) ADD_FAILURE() << why;
      return nullptr;
    }
    return mpv;
  }
  // A null result has already been recorded as a failure here, but the test goes on, so callers
  // must still assert the pointer before using it.
  std::unique_ptr<TestPlayer> startTestPlayer(const std::string& identity) {
    std::string why;
    auto player = TestPlayer::start(*bus_, identity, why);
    EXPECT_TRUE(player) << why;
    return player;
  }

  // Members are destroyed in reverse order, so the bus goes last. Players and children are locals
  // of the test body and are gone before any of these.
  std::unique_ptr<SessionBus> bus_;
  AdapterFramework framework_;
  TempFolder songs_;
  int songCount_ = 0;
};

// A macro because the return has to leave the test body itself. The skip is given only when no
// failure is recorded, so a failure that startMpv added is not followed by a message blaming mpv.
#define TL_NEED(ptr)                                            \
  do {                                                          \
    if (!(ptr)) {                                               \
      if (!HasFailure()) GTEST_SKIP() << "mpv cannot run here"; \
      return;                                                   \
    }                                                           \
  } while (0)

TEST_F(AdapterBusTest, FollowsMpvAndControlsIt) {
  auto mpv = startMpv({"Träumerei \"live\"", "Test Artist", "Bench Album"});
  TL_NEED(mpv);
  auto child = stream();
  StreamReader reader(*child);

  // The opening line must be a whole state and not a diff, since a new reader has nothing to apply
  // a diff to.
  const auto first = reader.next(5s);
  ASSERT_TRUE(first) << child->drainErr();
  EXPECT_FALSE(first->diff);
  EXPECT_EQ(reader.text("bundleIdentifier"), "mpv");
  EXPECT_EQ(reader.text("title"), "Träumerei \"live\"");
  EXPECT_EQ(reader.text("artist"), "Test Artist");
  EXPECT_EQ(reader.text("album"), "Bench Album");
  // A missing number becomes 0, which is far outside the tolerance, so absence fails here as well.
  // The 0.1 s leaves room for the encoded length to differ a little from 30 s.
  EXPECT_NEAR(static_cast<double>(reader.number("durationMicros").value_or(0)), 30e6, 0.1e6);
  EXPECT_EQ(reader.flag("playing"), true);
  // Only its presence is checked, because mpv is playing and the position depends on how long the
  // start took.
  ASSERT_TRUE(reader.number("elapsedTimeMicros"));
  EXPECT_NEAR(static_cast<double>(reader.number("timestampEpochMicros").value_or(0)),
              static_cast<double>(epochMicrosNow()), 5e6);

  ASSERT_EQ(bus_->playerctl({"-p", "mpv", "pause"}).status, 0);
  // The condition looks at the state gathered so far, while the returned line holds just what that
  // one message carried. The checks below rely on this difference.
  const auto paused =
      reader.until([](const auto& s) { return s.at("playing") == adapter::Value(false); }, 3s);
  ASSERT_TRUE(paused) << reader.transcript();
  EXPECT_TRUE(paused->diff);
  EXPECT_EQ(paused->payload.count("title"), 0u) << "a diff holds only what changed";
  EXPECT_EQ(paused->payload.count("elapsedTimeMicros"), 1u) << "position is read again";

  // The helper's play-pause: "send 2" to the current player.
  const auto sent = adapter({"send", "2"});
  EXPECT_EQ(sent.status, 0) << sent.err;
  ASSERT_TRUE(
      reader.until([](const auto& s) { return s.at("playing") == adapter::Value(true); }, 3s))
      << reader.transcript();
  // Asks mpv through playerctl too, so the test does not rest on the adapter's own report alone.
  EXPECT_EQ(bus_->playerctl({"-p", "mpv", "status"}).out, "Playing\n");

  // A seek shows at once through Seeked.
  ASSERT_EQ(bus_->playerctl({"-p", "mpv", "position", "20"}).status, 0);
  ASSERT_TRUE(reader.until(
      [](const auto& s) {
        // get_if gives null when the value is of another type, which then counts as no match. The
        // limit of 19.9 s allows for a seek landing slightly short of 20 s, yet is far beyond what
        // playback alone would have reached.
        const auto* e = std::get_if<std::int64_t>(&s.at("elapsedTimeMicros"));
        return e && *e >= 19'900'000;
      },
      3s))
      << reader.transcript();
}

TEST_F(AdapterBusTest, TheNewestPlayingPlayerIsCurrentAndAQuitHandsBack) {
  auto first = startMpv({"First", "A", "One"});
  TL_NEED(first);
  // The second mpv cannot have the same bus name as the first, so the test asks for its identity()
  // instead of spelling it out.
  auto second = startMpv({"Second", "B", "Two"});
  TL_NEED(second);
  auto child = stream();
  StreamReader reader(*child);
  ASSERT_TRUE(reader.next(5s));
  // Both were already playing when the adapter looked: the first in bus-name order.
  EXPECT_EQ(reader.text("bundleIdentifier"), "mpv");

  // Paused and started again, the second mpv is the one that started playing last.
  ASSERT_EQ(bus_->playerctl({"-p", second->identity(), "pause"}).status, 0);
  // Waits until the pause has taken effect, for 100 rounds of 20 ms, or about 2 s plus the time of
  // the playerctl runs. Running out is not a failure here; the wait for the new player below would
  // show it.
  for (int i = 0; i < 100; ++i) {
    if (bus_->playerctl({"-p", second->identity(), "status"}).out == "Paused\n") break;
    std::this_thread::sleep_for(20ms);
  }
  // Gives the adapter time to see the pause as well. If pause and play reached it together, it
  // might see no new start, and the first mpv would stay current.
  std::this_thread::sleep_for(100ms);
  ASSERT_EQ(bus_->playerctl({"-p", second->identity(), "play"}).status, 0);
  auto line = reader.until(
      [&](const auto& s) { return s.at("bundleIdentifier") == adapter::Value(second->identity()); },
      3s);
  ASSERT_TRUE(line) << reader.transcript();
  EXPECT_FALSE(line->diff) << "a change of player sends the whole state";
  EXPECT_EQ(reader.text("title"), "Second");

  // The second leaves while it is current. The first has been playing all along, so it must come
  // back as a whole state with playing still true.
  second->quit();
  line = reader.until(
      [](const auto& s) { return s.at("bundleIdentifier") == adapter::Value(std::string("mpv")); },
      3s);
  ASSERT_TRUE(line) << reader.transcript();
  EXPECT_FALSE(line->diff);
  EXPECT_EQ(reader.text("title"), "First");
  EXPECT_EQ(reader.flag("playing"), true);

  // With the last player gone the state becomes empty, which is how the stream says that there is
  // no player.
  first->quit();
  ASSERT_TRUE(reader.until([](const auto& s) { return s.empty(); }, 3s)) << reader.transcript();
}

TEST_F(AdapterBusTest, WhenNonePlaysThePlayerThatPlayedLastStaysCurrent) {
  auto a = startTestPlayer("alpha");
  auto b = startTestPlayer("beta");
  ASSERT_TRUE(a && b);
  // Test player commands are a word and its arguments separated by tabs, so values may contain
  // spaces, as "From A" does.
  ASSERT_TRUE(a->command("meta\ttitle=From A"));
  ASSERT_TRUE(b->command("meta\ttitle=From B"));
  auto child = stream();
  StreamReader reader(*child);
  ASSERT_TRUE(reader.next(5s));
  EXPECT_EQ(reader.text("bundleIdentifier"), "alpha") << "nothing played yet: bus-name order";

  // Each step waits for its line before the next command. Sent together, the two starts could be
  // seen at once, and which player started last would be lost.
  ASSERT_TRUE(b->command("status\tPlaying"));
  ASSERT_TRUE(reader.until(
      [](const auto& s) { return s.at("title") == adapter::Value(std::string("From B")); }, 3s));
  ASSERT_TRUE(a->command("status\tPlaying"));
  ASSERT_TRUE(reader.until(
      [](const auto& s) { return s.at("title") == adapter::Value(std::string("From A")); }, 3s));
  // Pausing A leaves B the only one playing.
  ASSERT_TRUE(a->command("status\tPaused"));
  ASSERT_TRUE(reader.until(
      [](const auto& s) { return s.at("title") == adapter::Value(std::string("From B")); }, 3s));
  // B stops too: it played last, so it stays.
  ASSERT_TRUE(b->command("status\tPaused"));
  const auto stopped =
      reader.until([](const auto& s) { return s.at("playing") == adapter::Value(false); }, 3s);
  ASSERT_TRUE(stopped) << reader.transcript();
  // A diff shows that the current player did not change, since a switch to alpha would have sent a
  // whole state.
  EXPECT_TRUE(stopped->diff);
  EXPECT_EQ(reader.text("bundleIdentifier"), "beta");
}

// The positions 5, 7, 11 and 9 s are all different, so each wait can be met only by a fresh
// reading for its own change. The last one goes backwards, which a seek may do.
TEST_F(AdapterBusTest, PositionIsReadAgainOnStatusRateTrackAndSeek) {
  auto p = startTestPlayer("positions");
  ASSERT_TRUE(p);
  ASSERT_TRUE(p->command("meta\ttitle=One\tlength=60000000"));
  auto child = stream();
  StreamReader reader(*child);
  ASSERT_TRUE(reader.next(5s));
  // The inner lambda copies micros because it is used after this call has returned. It uses find
  // and not at, so a state without a position is simply no match.
  const auto elapsedIs = [](std::int64_t micros) {
    return [micros](const adapter::Payload& s) {
      const auto at = s.find("elapsedTimeMicros");
      return at != s.end() && at->second == adapter::Value(micros);
    };
  };
  // Position moves silently, as in playback; each of these makes the adapter look again.
  ASSERT_TRUE(p->command("position\t5000000"));
  ASSERT_TRUE(p->command("status\tPlaying"));
  // The match is exact even though the player is playing: the adapter must report the position as
  // it read it, with the time of reading beside it, and not one moved on by the clock.
  ASSERT_TRUE(reader.until(elapsedIs(5'000'000), 3s)) << reader.transcript();
  const auto stamp = reader.number("timestampEpochMicros").value_or(0);
  EXPECT_NEAR(static_cast<double>(stamp), static_cast<double>(epochMicrosNow()), 2e6);

  ASSERT_TRUE(p->command("position\t7000000"));
  ASSERT_TRUE(p->command("rate\t2"));
  ASSERT_TRUE(reader.until(elapsedIs(7'000'000), 3s)) << reader.transcript();
  EXPECT_EQ(reader.real("playbackRate"), 2.0);
  // A new position with the old timestamp would mislead anyone who works out the current position
  // from the two, so the stamp has to move on as well.
  EXPECT_GT(reader.number("timestampEpochMicros").value_or(0), stamp);

  ASSERT_TRUE(p->command("position\t11000000"));
  ASSERT_TRUE(p->command("meta\ttitle=Two\tlength=60000000"));
  ASSERT_TRUE(reader.until(elapsedIs(11'000'000), 3s)) << reader.transcript();
  EXPECT_EQ(reader.text("title"), "Two");

  ASSERT_TRUE(p->command("seek\t9000000"));
  ASSERT_TRUE(reader.until(elapsedIs(9'000'000), 3s)) << reader.transcript();
}

TEST_F(AdapterBusTest, ABurstOfChangesGoesOutAsOneLine) {
  auto p = startTestPlayer("burst");
  ASSERT_TRUE(p);
  auto child = stream();
  StreamReader reader(*child);
  ASSERT_TRUE(reader.next(5s));
  // Artist is given twice to make a list of two, which the adapter joins as "X, Y".
  ASSERT_TRUE(p->command("meta\ttitle=T\tartist=X\tartist=Y\talbum=Al\tlength=1000"));
  ASSERT_TRUE(p->command("status\tPlaying"));
  ASSERT_TRUE(p->command("rate\t1.5"));
  // Takes exactly one line, and the checks below read the state after it. Were the burst split,
  // some values would be missing here or a further line would turn up in the 300 ms wait.
  const auto line = reader.next(2s);
  ASSERT_TRUE(line) << reader.transcript();
  EXPECT_TRUE(line->diff);
  EXPECT_EQ(reader.text("title"), "T") << reader.transcript();
  EXPECT_EQ(reader.text("artist"), "X, Y");
  EXPECT_EQ(reader.flag("playing"), true);
  EXPECT_EQ(reader.real("playbackRate"), 1.5);
  EXPECT_FALSE(reader.next(300ms)) << "nothing changed after the burst: " << reader.transcript();
}

struct TwoNames {
  std::string first;   // the name the player starts with
  std::string second;  // the name it takes as well
  // True makes the adapter find both names when it starts; false makes it learn of the second
  // while running, which is a different path to the same result.
  bool secondBeforeAdapter;
};

// Newer mpv-mpris plugins make one mpv own "mpv" and "mpv.instance<pid>" on one connection:
// it must stay one player named "mpv", or the parent's "ctl" for "mpv" stops matching.
TEST_F(AdapterBusTest, APlayerWithTwoNamesIsOnePlayerUnderItsPlainName) {
  // Both orders of the names, each with the second name taken before and after the adapter starts,
  // give four cases. The plain name must win in all of them.
  for (const TwoNames& c :
       {TwoNames{"twin", "twin.instance4242", true}, TwoNames{"twin.instance4242", "twin", true},
        TwoNames{"twin", "twin.instance4242", false},
        TwoNames{"twin.instance4242", "twin", false}}) {
    SCOPED_TRACE(c.first + " then " + c.second + (c.secondBeforeAdapter ? " before" : " after"));
    auto p = startTestPlayer(c.first);
    ASSERT_TRUE(p);
    ASSERT_TRUE(p->command("meta\ttitle=Twin"));
    if (c.secondBeforeAdapter) {
      ASSERT_TRUE(p->command("own\t" + c.second));
    }
    auto child = stream();
    StreamReader reader(*child);
    ASSERT_TRUE(reader.next(5s)) << child->drainErr();
    if (!c.secondBeforeAdapter) {
      ASSERT_TRUE(p->command("own\t" + c.second));
    }
    // When the plain name is taken after the start, the first line may still carry the instance
    // name, so the rename is waited for.
    if (reader.text("bundleIdentifier") != "twin") {
      ASSERT_TRUE(reader.until(
          [](const auto& s) {
            return s.at("bundleIdentifier") == adapter::Value(std::string("twin"));
          },
          3s))
          << reader.transcript();
    }
    // Marks where the transcript stands now. The instance name may rightly appear before this
    // point but not after it, so the search below starts here.
    const auto settledAt = reader.transcript().size();

    // Each value differs from the one before, so each wait needs a real change. The list ends with
    // playing, so that the PlayPause below has to give false.
    for (const bool playing : {true, false, true, false, true}) {
      ASSERT_TRUE(p->command(std::string("status\t") + (playing ? "Playing" : "Paused")));
      ASSERT_TRUE(reader.until(
          [&](const auto& s) { return s.at("playing") == adapter::Value(playing); }, 3s))
          << reader.transcript();
      EXPECT_EQ(reader.text("bundleIdentifier"), "twin");
    }
    EXPECT_EQ(reader.transcript().find("instance", settledAt), std::string::npos)
        << "the player was reported under its other name: " << reader.transcript();

    // The helper's play-pause reaches it, and its name does not change.
    EXPECT_EQ(adapter({"send", "2"}).status, 0);
    EXPECT_TRUE(p->waitForCall("PlayPause", 2s));
    ASSERT_TRUE(
        reader.until([](const auto& s) { return s.at("playing") == adapter::Value(false); }, 3s))
        << reader.transcript();
    EXPECT_EQ(reader.text("bundleIdentifier"), "twin");

    // With its plain name given up, the instance name is all that is left to call it by.
    ASSERT_TRUE(p->command("disown\ttwin"));
    ASSERT_TRUE(reader.until(
        [](const auto& s) {
          return s.at("bundleIdentifier") == adapter::Value(std::string("twin.instance4242"));
        },
        3s))
        << reader.transcript();
    // Waiting for the empty state makes sure this player has left the bus before the next case
    // claims the same names.
    p->quit();
    ASSERT_TRUE(reader.until([](const auto& s) { return s.empty(); }, 3s)) << reader.transcript();
  }
}

struct Code {
  std::string code;
  std::string method;
};

TEST_F(AdapterBusTest, SendGivesEachCodeToTheCurrentPlayer) {
  auto p = startTestPlayer("remote");
  ASSERT_TRUE(p);
  // One player serves all six codes, and each code maps to a different method, so a call left from
  // an earlier round cannot satisfy a later wait.
  for (const Code& c : {Code{"0", "Play"}, Code{"1", "Pause"}, Code{"2", "PlayPause"},
                        Code{"3", "Stop"}, Code{"4", "Next"}, Code{"5", "Previous"}}) {
    const auto sent = adapter({"send", c.code});
    EXPECT_EQ(sent.status, 0) << c.code << ": " << sent.err;
    EXPECT_TRUE(p->waitForCall(c.method, 2s)) << c.method;
  }
}

TEST_F(AdapterBusTest, SendWithoutAPlayerFails) {
  // The bus is running but has no player, so the failure comes from having nothing to control. It
  // must be one line on stderr and status 1.
  const auto sent = adapter({"send", "2"});
  EXPECT_EQ(sent.status, 1);
  EXPECT_EQ(std::count(sent.err.begin(), sent.err.end(), '\n'), 1) << sent.err;
}

TEST_F(AdapterBusTest, GetGivesOneWholeLine) {
  auto p = startTestPlayer("getter");
  ASSERT_TRUE(p);
  // The player offers artwork on purpose. Without it, the missing artworkData below would say
  // nothing about --no-artwork.
  ASSERT_TRUE(p->command("meta\ttitle=Getter\tart=data:image/gif;base64,R0lGODlh"));
  ASSERT_TRUE(p->command("status\tPaused"));
  const auto got = adapter({"get", "--micros", "--no-artwork"});
  EXPECT_EQ(got.status, 0) << got.err;
  // Counting the newlines first makes sure that parseLine gets a single line.
  ASSERT_EQ(std::count(got.out.begin(), got.out.end(), '\n'), 1) << got.out;
  const auto line = parseLine(got.out);
  ASSERT_TRUE(line) << got.out;
  EXPECT_FALSE(line->diff);
  EXPECT_EQ(line->payload.at("bundleIdentifier"), adapter::Value(std::string("getter")));
  EXPECT_EQ(line->payload.at("playing"), adapter::Value(false));
  EXPECT_EQ(line->payload.count("artworkData"), 0u);
}

}  // namespace
}  // namespace tunelark::test
