// The built tunelark-helper in watch mode with the shipped adapter beside it, on a private
// session bus with mpv playing a tagged song: the records the parent sees and the requests
// it makes, end to end.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/BusProxy.hpp"
#include "support/Players.hpp"
#include "support/SessionBus.hpp"

namespace tunelark::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Record = std::vector<std::string>;

const std::string kSep = "\x1f";
// Quotes and a tab travel through the adapter's JSON; the tab becomes a space in the record.
const Tags kSong{"Nocturne \"in blue\"\tÉté", "Test Artist", "Night Album"};
const std::string kShownTitle = "Nocturne \"in blue\" Été";
constexpr int kSongSeconds = 30;

// Field positions of an "N" or "R" record (the tag is field 0).
enum Field { kPlayer = 1, kStatus, kArtist, kTitle, kAlbum, kDuration, kCover, kTrack };

class WatchEndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    bus_ = SessionBus::start(why);
    TL_REQUIRE_SERVICE(bus_, why);
    std::filesystem::permissions(runtime_.path(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace);
  }

  // mpv playing the tagged song; fails on CI, skips elsewhere, when it cannot run.
  std::unique_ptr<Mpv> startMpv() {
    std::string why;
    const auto song = makeSong(songs_.path(), "song", kSong, kSongSeconds, why);
    if (!song) {
      ADD_FAILURE() << why;
      return nullptr;
    }
    auto mpv = Mpv::start(*bus_, *song, why);
    if (!mpv && onCi()) ADD_FAILURE() << why;
    if (!mpv) skipWhy_ = why;
    return mpv;
  }

  // The helper in watch mode on the private bus (or `bus`, another way to it), with a
  // private runtime folder and no display, so that nothing of the desktop it runs on leaks in.
  void startHelper(const Environment& bus = {}) {
    auto env = bus.empty() ? bus_->environment() : bus;
    env["XDG_RUNTIME_DIR"] = runtime_.path().string();
    env["DISPLAY"] = std::nullopt;
    env["WAYLAND_DISPLAY"] = std::nullopt;
    helper_ = std::make_unique<Child>(std::vector<std::string>{kHelper.string(), "watch"}, env);
    const auto hello = next(5s);
    ASSERT_TRUE(hello);
    ASSERT_EQ(hello->at(0), "H");
  }

  // The next record line of the helper, split into fields; nothing after `limit`.
  std::optional<Record> next(std::chrono::milliseconds limit) {
    const auto lines = helper_->readLines(1, limit);
    if (lines.empty()) return std::nullopt;
    seen_ += lines[0] + "\n";
    return fields(lines[0]);
  }

  // Reads records until one with `tag` satisfies `wanted`; others pass by.
  std::optional<Record> await(const std::string& tag,
                              const std::function<bool(const Record&)>& wanted,
                              std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    for (;;) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) return std::nullopt;
      auto record = next(left);
      if (!record) return std::nullopt;
      if (record->at(0) == tag && wanted(*record)) return record;
    }
  }

  std::optional<Record> awaitNowPlaying(const std::string& player, const std::string& status) {
    return await(
        "N",
        [&](const Record& r) {
          return r.size() == 9 && r[kPlayer] == player && r[kStatus] == status;
        },
        5s);
  }

  void request(const std::vector<std::string>& fieldsOfRequest) {
    std::string line;
    for (const auto& field : fieldsOfRequest) line += (line.empty() ? "" : kSep) + field;
    helper_->write(line + "\n");
  }

  // Asks "pos" for `player`; gives the answer's fields and the moment it arrived.
  std::pair<Record, Clock::time_point> position(const std::string& player) {
    request({"pos", player});
    auto answer = await(
        "P", [](const Record&) { return true; }, 3s);
    const auto at = Clock::now();
    EXPECT_TRUE(answer) << seen_;
    return {answer.value_or(Record{}), at};
  }

  std::string playerctlStatus(const std::string& player) {
    return bus_->playerctl({"-p", player, "status"}).out;
  }

  std::unique_ptr<SessionBus> bus_;
  TempFolder runtime_;
  TempFolder songs_;
  std::unique_ptr<Child> helper_;
  std::string seen_;  // every line the helper wrote, for failure messages
  std::string skipWhy_;
};

#define TL_NEED_MPV(mpv)                                                      \
  do {                                                                        \
    if (!(mpv)) {                                                             \
      if (!HasFailure()) GTEST_SKIP() << "mpv cannot run here: " << skipWhy_; \
      return;                                                                 \
    }                                                                         \
  } while (0)

TEST_F(WatchEndToEndTest, ReportsMpvAndItsPlayPauseReachesIt) {
  auto mpv = startMpv();
  TL_NEED_MPV(mpv);
  ASSERT_NO_FATAL_FAILURE(startHelper());

  const auto playing = awaitNowPlaying("mpv", "Playing");
  ASSERT_TRUE(playing) << seen_;
  const auto& n = *playing;
  EXPECT_EQ(n[kArtist], kSong.artist);
  EXPECT_EQ(n[kTitle], kShownTitle);
  EXPECT_EQ(n[kAlbum], kSong.album);
  EXPECT_NEAR(std::stod(n[kDuration]), kSongSeconds * 1e6, 0.1e6) << "microseconds";
  EXPECT_EQ(n[kTrack].rfind("/tunelark/", 0), 0u) << n[kTrack];

  // "read" answers with the record just sent, then "E".
  request({"read"});
  const auto r = await(
      "R", [](const Record&) { return true; }, 3s);
  ASSERT_TRUE(r) << seen_;
  EXPECT_EQ(Record(r->begin() + 1, r->end()), Record(n.begin() + 1, n.end()));
  const auto end = next(3s);
  ASSERT_TRUE(end);
  EXPECT_EQ(*end, Record{"E"});

  // A request for another player is not applied to mpv; the one for mpv is.
  request({"ctl", "not-mpv", "play-pause"});
  request({"ctl", "mpv", "play-pause"});
  ASSERT_TRUE(awaitNowPlaying("mpv", "Paused")) << seen_;
  EXPECT_EQ(playerctlStatus("mpv"), "Paused\n");
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(playerctlStatus("mpv"), "Paused\n") << "toggled once only";

  request({"ctl", "mpv", "play-pause"});
  ASSERT_TRUE(awaitNowPlaying("mpv", "Playing")) << seen_;
  EXPECT_EQ(playerctlStatus("mpv"), "Playing\n");
}

TEST_F(WatchEndToEndTest, PositionAdvancesWithTheClockWhilePlayingAndStandsWhilePaused) {
  auto mpv = startMpv();
  TL_NEED_MPV(mpv);
  ASSERT_NO_FATAL_FAILURE(startHelper());
  const auto playing = awaitNowPlaying("mpv", "Playing");
  ASSERT_TRUE(playing) << seen_;

  const auto [first, firstAt] = position("mpv");
  std::this_thread::sleep_for(1s);
  const auto [second, secondAt] = position("mpv");
  ASSERT_EQ(first.size(), 4u) << seen_;
  ASSERT_EQ(second.size(), 4u) << seen_;
  EXPECT_EQ(second[1], "mpv");
  EXPECT_EQ(second[2], (*playing)[kTrack]) << "the track of the last record";
  const double clock = std::chrono::duration<double, std::micro>(secondAt - firstAt).count();
  const double moved = std::stod(second[3]) - std::stod(first[3]);
  EXPECT_NEAR(moved, clock, 50e3 * clock / 1e6) << "within 50 ms a second";
  // mpv itself agrees on where the song stands (playerctl gives seconds).
  const double mpvAt = std::stod(bus_->playerctl({"-p", "mpv", "position"}).out) * 1e6;
  EXPECT_NEAR(std::stod(second[3]), mpvAt, 500e3);

  // Another player's position is not known: both fields empty.
  const auto [other, otherAt] = position("vlc");
  EXPECT_EQ(other, (Record{"P", "vlc", "", ""}));

  ASSERT_EQ(bus_->playerctl({"-p", "mpv", "pause"}).status, 0);
  ASSERT_TRUE(awaitNowPlaying("mpv", "Paused")) << seen_;
  const auto [paused, pausedAt] = position("mpv");
  std::this_thread::sleep_for(300ms);
  const auto [still, stillAt] = position("mpv");
  ASSERT_EQ(still.size(), 4u) << seen_;
  EXPECT_EQ(paused[3], still[3]) << "a paused song stands";
}

TEST_F(WatchEndToEndTest, WhenMpvQuitsThePlayerStillPlayingBecomesCurrent) {
  std::string why;
  auto other = TestPlayer::start(*bus_, "second", why);
  ASSERT_TRUE(other) << why;
  ASSERT_TRUE(other->command("meta\ttitle=Other Song\tartist=Other Artist\tlength=90000000"));
  ASSERT_TRUE(other->command("status\tPlaying"));
  auto mpv = startMpv();
  TL_NEED_MPV(mpv);
  ASSERT_NO_FATAL_FAILURE(startHelper());
  // Both play: "mpv" comes first in bus-name order.
  ASSERT_TRUE(awaitNowPlaying("mpv", "Playing")) << seen_;

  mpv->quit();
  const auto now = awaitNowPlaying("second", "Playing");
  ASSERT_TRUE(now) << seen_;
  EXPECT_EQ((*now)[kTitle], "Other Song");
  EXPECT_EQ((*now)[kArtist], "Other Artist");
  EXPECT_EQ((*now)[kDuration], "90000000");

  // Requests now go to the new current player.
  request({"ctl", "second", "next"});
  EXPECT_TRUE(other->waitForCall("Next", 3s));
}

TEST_F(WatchEndToEndTest, ThePlayersCoverIsStoredInTheRuntimeFolderAndNamedInTheRecord) {
  using namespace std::string_literals;
  const std::string png = "\x89PNG\r\n\x1a\n\0\0\0\rIHDR-cover-bytes\xff\x00\x01"s;
  const auto art = songs_.path() / "cover.png";
  std::ofstream(art, std::ios::binary) << png;
  std::string why;
  auto player = TestPlayer::start(*bus_, "covers", why);
  ASSERT_TRUE(player) << why;
  ASSERT_TRUE(player->command("meta\ttitle=With Cover\tart=file://" + art.string()));
  ASSERT_TRUE(player->command("status\tPlaying"));
  ASSERT_NO_FATAL_FAILURE(startHelper());

  const auto record = await(
      "N", [](const Record& r) { return r.size() == 9 && !r[kCover].empty(); }, 5s);
  ASSERT_TRUE(record) << seen_;
  EXPECT_EQ((*record)[kTitle], "With Cover");
  const std::string folder = "file://" + (runtime_.path() / "Tunelark" / "covers").string() + "/";
  const std::string& url = (*record)[kCover];
  ASSERT_EQ(url.rfind(folder, 0), 0u) << url;
  ASSERT_EQ(url.substr(url.size() - 4), ".png") << url;
  std::ifstream stored(url.substr(std::string("file://").size()), std::ios::binary);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(stored)), {}), png);
}

// True when `pid` has ended (gone, or a zombie nobody reaped yet).
bool ended(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  const std::string text((std::istreambuf_iterator<char>(stat)), {});
  const auto close = text.rfind(')');
  return close == std::string::npos || text.compare(close + 2, 1, "Z") == 0;
}

TEST_F(WatchEndToEndTest, EndOfInputEndsTheHelperAndItsAdapterSoonAfter) {
  ASSERT_NO_FATAL_FAILURE(startHelper());
  std::vector<pid_t> adapters;
  for (int i = 0; i < 100 && adapters.empty(); ++i) {
    std::this_thread::sleep_for(30ms);
    adapters = childrenOf(helper_->pid());
  }
  ASSERT_EQ(adapters.size(), 1u) << "one adapter run: " << seen_;

  helper_->closeInput();
  EXPECT_EQ(helper_->wait(2s), 0);
  const auto deadline = Clock::now() + 2s;
  while (!ended(adapters[0]) && Clock::now() < deadline) std::this_thread::sleep_for(30ms);
  EXPECT_TRUE(ended(adapters[0])) << "the adapter outlived the helper";
}

// Inside a Flatpak sandbox the bus is xdg-dbus-proxy's, which drops a client that sends
// its whole login at once.
TEST_F(WatchEndToEndTest, BehindAFilteringProxyGrantedPlayersShowAndWithheldOnesGiveOneNote) {
  auto mpv = startMpv();
  TL_NEED_MPV(mpv);
  for (const bool granted : {true, false}) {
    SCOPED_TRACE(granted ? "granted" : "withheld");
    std::vector<std::string> policy;
    if (granted) policy.push_back("--talk=org.mpris.MediaPlayer2.*");
    std::string why;
    auto proxy = BusProxy::start(*bus_, policy, why);
    TL_REQUIRE_SERVICE(proxy, why);
    seen_.clear();
    ASSERT_NO_FATAL_FAILURE(startHelper(proxy->environment()));
    if (granted) {
      ASSERT_TRUE(awaitNowPlaying("mpv", "Playing")) << seen_;
      request({"ctl", "mpv", "play-pause"});
      ASSERT_TRUE(awaitNowPlaying("mpv", "Paused")) << seen_;
      request({"ctl", "mpv", "play-pause"});
      ASSERT_TRUE(awaitNowPlaying("mpv", "Playing")) << seen_;
      helper_.reset();
      continue;
    }
    const auto isNote = [](const Record& r) {
      return r.size() == 2 && r[1].rfind("now-playing adapter: ", 0) == 0;
    };
    ASSERT_TRUE(await("L", isNote, 5s)) << seen_;
    const auto adapters = childrenOf(helper_->pid());
    // Longer than the 3 s after which the helper starts an adapter that ended again.
    const auto until = Clock::now() + 4s;
    while (const auto record = next(std::chrono::duration_cast<std::chrono::milliseconds>(
               std::max(until - Clock::now(), Clock::duration::zero())))) {
      EXPECT_FALSE(record->at(0) == "L" && isNote(*record)) << "a second note: " << seen_;
      EXPECT_NE(record->at(0), "N") << seen_;
    }
    EXPECT_EQ(childrenOf(helper_->pid()), adapters) << "the adapter was started again";
    EXPECT_NE(seen_.find("policy"), std::string::npos) << seen_;
  }
}

}  // namespace
}  // namespace tunelark::test
