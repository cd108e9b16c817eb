// Real MPRIS players on a test's private session bus: mpv with its MPRIS plugin, and
// tl-test-player, whose every property the test sets.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/Run.hpp"
#include "support/SessionBus.hpp"

namespace tunelark::test {

inline const std::filesystem::path kMpvMprisPlugin = "/usr/lib/mpv-mpris/mpris.so";
inline const std::filesystem::path kTestPlayer = TUNELARK_TEST_PLAYER_PATH;

struct Tags {
  std::string title, artist, album;
};

// Writes an Ogg Vorbis sine tone of `seconds` with these tags (Vorbis comments, which mpv
// shows as xesam:title, xesam:artist and xesam:album). Nothing, with `why` set, when sox
// fails.
std::optional<std::filesystem::path> makeSong(const std::filesystem::path& folder,
                                              const std::string& name, const Tags& tags,
                                              int seconds, std::string& why);

// mpv playing one file in a loop without sound or video, with MPRIS on `bus`.
class Mpv {
 public:
  // Nothing, with `why` set, when mpv does not show up on the bus within a few seconds.
  static std::unique_ptr<Mpv> start(const SessionBus& bus, const std::filesystem::path& song,
                                    std::string& why);
  // The name after org.mpris.MediaPlayer2.: "mpv", or "mpv.instance<pid>" when a first
  // mpv holds that.
  const std::string& identity() const { return identity_; }
  pid_t pid() const { return child_->pid(); }
  // Asks mpv to quit (SIGTERM) and waits for it.
  void quit();

 private:
  Mpv() = default;
  std::unique_ptr<Child> child_;
  std::string identity_;
};

// tl-test-player under org.mpris.MediaPlayer2.<identity>; see its source for commands.
class TestPlayer {
 public:
  static std::unique_ptr<TestPlayer> start(const SessionBus& bus, const std::string& identity,
                                           std::string& why);
  const std::string& identity() const { return identity_; }
  // Sends one command line (fields separated by tabs) and waits until it was applied.
  bool command(const std::string& line);
  // Waits until the player was called with `method` (Play, Next, ...) since the start.
  bool waitForCall(const std::string& method, std::chrono::milliseconds limit);
  void quit();

 private:
  TestPlayer() = default;
  bool waitFor(const std::string& line, std::chrono::milliseconds limit);
  std::unique_ptr<Child> child_;
  std::string identity_;
  std::vector<std::string> seen_;
};

}  // namespace tunelark::test
