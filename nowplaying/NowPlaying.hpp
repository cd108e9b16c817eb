// What is known about the music that plays: the adapter's latest values, the last
// now-playing record sent, the current song's cover, and the adapter's "stream" run.
//
// Watch mode makes one NowPlaying, owned by a shared_ptr (the adapter's handlers hold it
// weakly), and keeps it for the life of the process.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "nowplaying/Position.hpp"
#include "platform/system/ChildProcess.hpp"
#include "platform/system/EventLoop.hpp"
#include "platform/text/Json.hpp"

namespace tunelark {

class NowPlaying : public std::enable_shared_from_this<NowPlaying> {
 public:
  // How long after an exit of the adapter's "stream" run, or a launch that failed for
  // want of descriptors, processes or memory, the next one starts.
  static constexpr std::chrono::milliseconds kRestartDelay{3000};
  // A "send" run still going after this long is killed.
  static constexpr std::chrono::milliseconds kSendLimit{5000};
  // The most "send" runs at once; a control request beyond them is dropped.
  static constexpr int kMaxSends = 8;
  // The longest line of the adapter's output that is applied: three times the largest
  // artwork it sends, in Base64. A longer one is dropped with a note.
  static constexpr std::size_t kLineLimit = std::size_t{64} << 20;

  // Starts nothing and writes nothing. `main` is the main run loop's queue, on which
  // start() is called and every restart runs; it must outlive this object.
  explicit NowPlaying(platform::EventQueue& main);
  NowPlaying(const NowPlaying&) = delete;
  NowPlaying& operator=(const NowPlaying&) = delete;

  // Prepares the adapter and launches its "stream" run, or sends the note that the
  // adapter is missing. Once, on the main queue's thread, before any other thread uses
  // this object.
  void start();

  // The current now-playing record as the one element, or an empty list when the state
  // has no usable title. Takes the lock. Any thread.
  std::vector<std::string> read();

  // Where the current song stands now, for a request naming `player`. Takes the lock for
  // its whole run. Any thread.
  Position position(std::string_view player);

  // Runs the adapter's "send" with the code of `command` ("play-pause" 2, "next" 4,
  // "previous" 5) when `player` is the current player, the adapter was found and fewer
  // than kMaxSends runs are going; otherwise does nothing. Not waited for (a run is killed
  // after kSendLimit); silent. Takes the lock only to read the player. Any thread after
  // start().
  void control(std::string_view player, std::string_view command);

  // Applies one line of the adapter's output and emits the "N" record when the record
  // text changed. Called by the output handler for each complete line; public for tests
  // and benchmarks. Parses the line and decodes and stores a new artwork outside the lock,
  // emits after releasing it. Any thread.
  void take(std::string_view line);

  // A copy of the adapter values, under the lock; for tests and diagnostics.
  using State = std::map<std::string, platform::JsonValue, std::less<>>;
  State stateSnapshot();

 private:
  // A cover stored for an artwork text of the adapter, and the type it was stored with.
  struct PreparedCover {
    std::shared_ptr<const std::string> artwork;
    std::string type;
    std::filesystem::path file;
    std::string url;  // empty when the text was not Base64 or could not be stored
  };

  void follow();
  // follow() on the main queue after kRestartDelay. Any thread.
  void followLater();
  // The cover for the artwork text that `payload` brings, decoded and stored ahead of the
  // lock; nothing when it brings none or the one prepared last. Takes the lock briefly
  // to read what it needs. The thread that calls take().
  std::optional<PreparedCover> prepareCover(const platform::JsonObject& payload, bool diff);
  // Decodes `artwork` and stores it as a cover of `type`. Takes coverLock_. Any thread.
  PreparedCover storeCover(std::shared_ptr<const std::string> artwork, std::string type);
  // A now-playing record and the track identifier it carries.
  struct Record {
    std::string text;
    std::string track;
  };

  // The record, or nothing without a usable title. The caller holds `lock_`.
  std::optional<Record> describe();
  // The player as field 1 of the record shows it. The caller holds `lock_`.
  std::string currentPlayer() const;
  const platform::JsonValue* value(std::string_view key) const;

  platform::EventQueue& main_;

  // Guards state_, last_, lastTrack_, cover_, coverSong_, artwork_ and prepared_. Never held while
  // output is written and never taken again by anything called under it.
  std::mutex lock_;
  State state_;  // never holds a null
  std::string last_;
  std::string lastTrack_;  // the track identifier of `last_`
  std::string cover_;
  std::string coverSong_;
  std::shared_ptr<const std::string> artwork_;  // shared with the value in state_
  PreparedCover prepared_;
  // Serialises the writes into the cover folder; taken after `lock_` when both are held.
  std::mutex coverLock_;

  // Written by start() before any handler or command thread exists; read afterwards.
  std::optional<std::string> framework_;
  // The last "stream" run that launched; touched on the main queue's thread only.
  std::optional<platform::ChildProcess> process_;
  // A launch failed and was noted; no further note until a launch works. Main queue only.
  bool launchFailed_ = false;
  // "send" runs going; shared with their termination handlers, which may outlive this.
  std::shared_ptr<std::atomic<int>> sends_ = std::make_shared<std::atomic<int>>(0);
};

}  // namespace tunelark
