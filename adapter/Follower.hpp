// Follows every MPRIS player on the session bus and keeps the current player's payload.
// Everything runs on the loop's thread; bus handlers hold the follower weakly.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "adapter/ArtworkStore.hpp"
#include "adapter/bus/Bus.hpp"
#include "adapter/bus/Loop.hpp"
#include "adapter/core/Debouncer.hpp"
#include "adapter/core/MprisPlayer.hpp"
#include "adapter/core/Options.hpp"
#include "adapter/core/StreamLines.hpp"

namespace tunelark::adapter {

class Follower : public std::enable_shared_from_this<Follower> {
 public:
  // `write` puts one line on standard output and gives false when it is closed.
  Follower(bus::Loop& loop, Options options, std::function<bool(const std::string&)> write);
  ~Follower();

  // Connects and reads every player. `settled` runs once, when every player found at
  // the start has answered (with an empty list when the bus cannot be reached; `why` then
  // says why). In stream mode the follower then reports changes until the loop ends, and
  // reconnects every 3 s while the bus is away.
  void start(std::function<void(const std::string& why)> settled);

  // The current player's bus name, if any.
  std::optional<std::string> currentBusName() const;
  // The whole state of the current player, as a line.
  std::string wholeLine();
  // Fetches of artwork not yet finished.
  std::size_t pendingArtwork() const { return art_.pending(); }
  bus::Bus* bus() const { return bus_.get(); }
  // Outside stream mode: `hook` runs after each change once settled.
  void onChange(std::function<void()> hook) { onChange_ = std::move(hook); }

 private:
  void connect();
  void lose(const std::string& why);
  void loseLater(const std::string& why);
  void subscribe();
  void checkPolicy();
  void refused(const bus::Message& reply, const std::string& error);
  void denied(const std::string& why);
  void readPlayer(const std::string& name, const std::string& owner, bool initial);
  void readPosition(const std::string& owner);
  void nameTaken(const std::string& name, const std::string& owner);
  void nameLost(const std::string& name, const std::string& owner);
  void rename(MprisPlayer& player);
  void ownerChanged(const std::string& name, const std::string& before, const std::string& now);
  void propertiesChanged(bus::Message& message);
  void seeked(bus::Message& message);
  void settleOne();
  void changed();
  void report();
  const MprisPlayer* current() const;
  void noteStatus(MprisPlayer& player, bool wasPlaying);
  Payload currentPayload(std::optional<std::string>& player);
  std::int64_t nowEpochMicros() const;

  bus::Loop& loop_;
  Options options_;
  std::chrono::milliseconds readTimeout_;  // of every question to the bus or a player
  std::function<bool(const std::string&)> write_;
  std::function<void(const std::string&)> settled_;
  std::function<void()> onChange_;
  std::unique_ptr<bus::Bus> bus_;
  std::vector<bus::Slot> slots_;
  // One player a connection, by its unique name: a player that owns several well-known
  // names (mpv owns "mpv" and "mpv.instance<pid>") is still one player with one name.
  std::map<std::string, MprisPlayer> players_;
  std::map<std::string, std::set<std::string>> names_;  // unique name -> well-known names
  std::map<std::string, std::uint64_t> reading_;  // well-known names whose GetAll is under way
  std::uint64_t readSerial_ = 0;
  std::uint64_t sequence_ = 0;
  std::size_t unsettled_ = 0;
  bool isSettled_ = false;
  bool saidAway_ = false;
  bool saidDenied_ = false;
  Debouncer debouncer_;
  StreamLines lines_;
  ArtworkStore art_;
  bus::Source reportTimer_;
  bus::Source retryTimer_;
  bus::Source dropTimer_;
};

}  // namespace tunelark::adapter
