/*
 * Turns D-Bus traffic about MPRIS players into a chosen current player and its output lines.
 * Connecting subscribes to signals, then lists the names and reads each player; once those reads
 * are answered, the state is settled and later changes flow through changed(). In stream mode that
 * arms a debounced report, otherwise it runs the hook. players_, names_ and reading_ describe one
 * connection and are emptied together when it is lost. Replies arrive later, so their handlers
 * look the player up again instead of keeping a reference.
 */
#include "adapter/Follower.hpp"

#include <cstdio>

#include "adapter/core/PlayerChoice.hpp"
#include "adapter/core/PlayerName.hpp"

namespace tunelark::adapter {

namespace {

using namespace std::chrono_literals;

constexpr auto kRetry = 3s;
// A stream may wait a while for a busy player; a one-shot "get" is the probe's, which must
// end within 2 s however a player behaves, so a player that never answers is left out
// after a second.
constexpr std::chrono::milliseconds kStreamReadTimeout = 2s;
constexpr std::chrono::milliseconds kGetReadTimeout = 1s;
// However busy a player is, a change waits no longer than this.
constexpr auto kLongestWait = 1s;
const std::string kPath = "/org/mpris/MediaPlayer2";
const std::string kPlayer = "org.mpris.MediaPlayer2.Player";
const std::string kProperties = "org.freedesktop.DBus.Properties";
const std::string kDBus = "org.freedesktop.DBus";
const std::string kAccessDenied = "org.freedesktop.DBus.Error.AccessDenied";
// No bus answers a question about a name with ServiceUnknown; a filtering proxy
// (xdg-dbus-proxy) does for a name that its policy hides.
const std::string kServiceUnknown = "org.freedesktop.DBus.Error.ServiceUnknown";

void tell(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
}

}  // namespace

// The longest wait is at least the debounce itself: a debounce of 200 ms gives a limit of 1 s, one
// of 3 s gives 3 s. The artwork callback runs on the worker thread and therefore just wakes the
// loop; collecting happens in the handler set by start().
Follower::Follower(bus::Loop& loop, Options options, std::function<bool(const std::string&)> write)
    : loop_(loop),
      options_(options),
      readTimeout_(options.command == Command::kStream ? kStreamReadTimeout : kGetReadTimeout),
      write_(std::move(write)),
      debouncer_(options.debounce,
                 std::max<std::chrono::steady_clock::duration>(options.debounce, kLongestWait)),
      art_([&loop] { loop.wake(); }) {}

Follower::~Follower() {
  slots_.clear();
  bus_.reset();
}

// A shared_ptr must own the follower by now: otherwise weak_from_this() gives an empty pointer and
// the handlers would do nothing.
void Follower::start(std::function<void(const std::string&)> settled) {
  settled_ = std::move(settled);
  std::weak_ptr<Follower> weak = weak_from_this();
  loop_.onWake([weak] {
    auto self = weak.lock();
    if (self && self->art_.collect()) self->changed();
  });
  connect();
}

void Follower::connect() {
  std::string why;
  bus_ = bus::Bus::openUser(loop_, why);
  if (bus_) {
    subscribe();
    return;
  }
  lose(why);
}

// Drops the connection and everything learnt through it; in stream mode tries again later.
void Follower::lose(const std::string& why) {
  slots_.clear();
  bus_.reset();
  players_.clear();
  names_.clear();
  reading_.clear();
  // A failed connection counts as settled too: a caller still waiting hears the reason, and one
  // already told is not called again.
  const bool wasSettled = isSettled_;
  isSettled_ = true;
  if (options_.command == Command::kStream) report();
  if (!wasSettled && settled_) settled_(why);
  if (options_.command != Command::kStream) return;
  if (!saidAway_) tell(why);
  saidAway_ = true;
  std::weak_ptr<Follower> weak = weak_from_this();
  retryTimer_ = loop_.timerAt(std::chrono::steady_clock::now() + kRetry, [weak] {
    if (auto self = weak.lock()) {
      self->retryTimer_ = bus::Source();
      self->isSettled_ = false;
      self->settled_ = nullptr;
      self->connect();
    }
  });
}

// For bus handlers: the bus must not be dropped inside its own dispatch.
void Follower::loseLater(const std::string& why) {
  std::weak_ptr<Follower> weak = weak_from_this();
  dropTimer_ = loop_.timerAt(std::chrono::steady_clock::now(), [weak, why] {
    if (auto self = weak.lock()) {
      self->dropTimer_ = bus::Source();
      self->lose(why);
    }
  });
}

void Follower::subscribe() {
  std::weak_ptr<Follower> weak = weak_from_this();
  std::string why;
  // The signals are subscribed to before ListNames is sent, so a player that appears in between is
  // announced rather than missed. It may then be read twice, which the serial in readPlayer()
  // sorts out.
  slots_.push_back(bus_->match(
      "type='signal',sender='org.freedesktop.DBus',interface='org.freedesktop.DBus',"
      "member='NameOwnerChanged',arg0namespace='org.mpris.MediaPlayer2'",
      [weak](bus::Message& m) {
        std::string name, before, now;
        if (!m.read(name) || !m.read(before) || !m.read(now)) return;
        if (auto self = weak.lock()) self->ownerChanged(name, before, now);
      },
      why));
  slots_.push_back(bus_->match(
      "type='signal',interface='" + kProperties + "',member='PropertiesChanged',path='" + kPath +
          "',arg0='" + kPlayer + "'",
      [weak](bus::Message& m) {
        if (auto self = weak.lock()) self->propertiesChanged(m);
      },
      why));
  slots_.push_back(bus_->match(
      "type='signal',interface='" + kPlayer + "',member='Seeked',path='" + kPath + "'",
      [weak](bus::Message& m) {
        if (auto self = weak.lock()) self->seeked(m);
      },
      why));
  slots_.push_back(bus_->onDisconnect(
      [weak] {
        if (auto self = weak.lock()) self->loseLater("the session bus went away");
      },
      why));
  // One failed subscription gives up the connection, since changes would otherwise be missed
  // unnoticed. lose() can run directly here because connect() is not called from a bus handler.
  for (const auto& slot : slots_) {
    if (!slot) {
      lose(why);
      return;
    }
  }
  // The count starts at 1 for ListNames itself. With two players it rises to 3, falls to 2 after
  // the list and to 0 after both answers; with none, the list alone settles it.
  unsettled_ = 1;
  bus_->call(kDBus, "/org/freedesktop/DBus", kDBus, "ListNames", {}, readTimeout_,
             [weak](bus::Message& reply, const std::string& error) {
               auto self = weak.lock();
               if (!self) return;
               std::vector<std::string> names;
               if (!error.empty() || !reply.read(names)) {
                 self->loseLater("the session bus cannot be reached: " +
                                 (error.empty() ? std::string("no names") : error));
                 return;
               }
               for (const auto& name : names) {
                 if (name.starts_with(kMprisPrefix)) self->readPlayer(name, "", true);
               }
               self->settleOne();
             });
  if (options_.command == Command::kStream) checkPolicy();
}

// Asks about a player name that nobody owns, which a bus answers with NameHasNoOwner: a
// proxy that hides the players gives itself away.
void Follower::checkPolicy() {
  std::weak_ptr<Follower> weak = weak_from_this();
  bus_->call(kDBus, "/org/freedesktop/DBus", kDBus, "GetConnectionUnixProcessID",
             {std::string(kMprisPrefix) + "tunelark_policy_check"}, readTimeout_,
             [weak](bus::Message& reply, const std::string&) {
               auto self = weak.lock();
               if (self && reply.errorName() == kServiceUnknown) {
                 self->denied("the session bus's policy hides the media players (" +
                              std::string(kMprisPrefix) + "*): there is nothing to follow");
               }
             });
}

void Follower::refused(const bus::Message& reply, const std::string& error) {
  if (reply.errorName() == kAccessDenied && options_.command == Command::kStream) {
    denied("the session bus's policy denies the media players: " + error);
  }
}

void Follower::denied(const std::string& why) {
  // Said once for the whole run: every later refusal has the same cause.
  if (saidDenied_) return;
  saidDenied_ = true;
  tell(why);
}

// Reads all properties through the well-known `name`; `owner` is its unique name when
// known (else the reply's sender tells it).
void Follower::readPlayer(const std::string& name, const std::string& owner, bool initial) {
  // A newer read of the same name overwrites the serial, and a lost name erases it, so a late
  // reply to an older question no longer matches and its properties are ignored.
  const std::uint64_t serial = ++readSerial_;
  reading_[name] = serial;
  if (initial) ++unsettled_;
  std::weak_ptr<Follower> weak = weak_from_this();
  bus_->call(name, kPath, kProperties, "GetAll", {kPlayer}, readTimeout_,
             [weak, name, owner, initial, serial](bus::Message& reply, const std::string& error) {
               auto self = weak.lock();
               if (!self) return;
               const auto at = self->reading_.find(name);
               const bool current = at != self->reading_.end() && at->second == serial;
               if (current) self->reading_.erase(at);
               VariantMap properties;
               const std::string who = owner.empty() ? reply.sender() : owner;
               self->refused(reply, error);
               if (current && error.empty() && !who.empty() && reply.read(properties)) {
                 // Taken before players_[who] creates the entry; afterwards every owner would look
                 // known.
                 const bool known = self->players_.count(who) > 0;
                 MprisPlayer& player = self->players_[who];
                 const bool wasPlaying = player.playing();
                 player.owner = who;
                 self->names_[who].insert(name);
                 self->rename(player);
                 player.apply(properties);
                 if (player.positionMicros) player.positionStampMicros = self->nowEpochMicros();
                 // One found playing at the start began before the adapter looked, and
                 // keeps the stamps at 0.
                 if (known || !initial) self->noteStatus(player, wasPlaying);
                 self->changed();
               }
               // A failed or outdated read is counted off too; otherwise one silent player would
               // keep start() from settling.
               if (initial) self->settleOne();
             });
}

// Asks the unique name, so the answer comes from the same connection even if a well-known name has
// moved. A failed read clears the position rather than leaving a stale one.
void Follower::readPosition(const std::string& owner) {
  std::weak_ptr<Follower> weak = weak_from_this();
  bus_->call(owner, kPath, kProperties, "Get", {kPlayer, "Position"}, readTimeout_,
             [weak, owner](bus::Message& reply, const std::string& error) {
               auto self = weak.lock();
               if (!self) return;
               const auto at = self->players_.find(owner);
               if (at == self->players_.end()) return;
               Variant value;
               const bool ok = error.empty() && reply.read(value);
               at->second.positionMicros = ok ? value.asInteger() : std::nullopt;
               at->second.positionStampMicros = self->nowEpochMicros();
               self->changed();
             });
}

void Follower::ownerChanged(const std::string& name, const std::string& before,
                            const std::string& now) {
  if (!name.starts_with(kMprisPrefix)) return;
  // A handover carries both owners: the old one loses the name first, then the new one is read.
  // Erasing the entry in reading_ makes a reply still due from the old owner count for nothing.
  if (!before.empty()) {
    reading_.erase(name);
    nameLost(name, before);
  }
  // The player joins, or learns its further name, once it has answered.
  if (!now.empty()) readPlayer(name, now, false);
}

// The connection `owner` gave up `name`; the player goes with its last name.
void Follower::nameLost(const std::string& name, const std::string& owner) {
  const auto names = names_.find(owner);
  if (names == names_.end()) return;
  names->second.erase(name);
  // A connection that owns mpv and mpv.instance7 and gives up the first stays, named from what is
  // left; when the second goes too, the player is removed.
  if (names->second.empty()) {
    names_.erase(names);
    players_.erase(owner);
  } else if (const auto player = players_.find(owner); player != players_.end()) {
    rename(player->second);
  }
  changed();
}

void Follower::rename(MprisPlayer& player) {
  player.busName = playerName(names_[player.owner]);
}

void Follower::propertiesChanged(bus::Message& message) {
  // Signals carry the sender's unique name, the key of players_. A player whose first read is
  // still unanswered is skipped here, as that reply brings its whole state.
  const auto at = players_.find(message.sender());
  if (at == players_.end()) return;
  MprisPlayer& player = at->second;
  std::string interface;
  VariantMap properties;
  std::vector<std::string> invalidated;
  if (!message.read(interface) || interface != kPlayer || !message.read(properties)) return;
  message.read(invalidated);
  const bool wasPlaying = player.playing();
  const PlayerChanges changes = player.apply(properties);
  if (find(properties, "Position")) player.positionStampMicros = nowEpochMicros();
  noteStatus(player, wasPlaying);
  // Invalidated properties come without values, so everything is read again. Otherwise a change of
  // status, rate or track calls for a fresh position, which by the MPRIS standard this signal does
  // not announce; one sent anyway is stamped above.
  if (!invalidated.empty()) {
    readPlayer(player.busName, player.owner, false);
  } else if (changes.status || changes.rate || changes.track) {
    readPosition(player.owner);
  }
  if (changes.any) changed();
}

void Follower::seeked(bus::Message& message) {
  const auto at = players_.find(message.sender());
  std::int64_t position = 0;
  if (at == players_.end() || !message.read(position)) return;
  at->second.positionMicros = position;
  at->second.positionStampMicros = nowEpochMicros();
  changed();
}

// sequence_ orders the events without a clock. If one player starts and pauses and then another
// starts, the first has startedAt 1 and playedAt 2, the second has 3 for both. Without a change of
// playing state the stamps stay as they are.
void Follower::noteStatus(MprisPlayer& player, bool wasPlaying) {
  if (player.playing() && !wasPlaying) {
    player.startedAt = player.playedAt = ++sequence_;
  } else if (!player.playing() && wasPlaying) {
    player.playedAt = ++sequence_;
  }
}

void Follower::settleOne() {
  if (unsettled_ == 0 || --unsettled_ > 0) return;
  isSettled_ = true;
  saidAway_ = false;
  // After a reconnection too, the stream starts over with a whole state.
  lines_.restart();
  if (options_.command == Command::kStream) report();
  if (settled_) settled_("");
}

void Follower::changed() {
  // Changes while settling are held back, because settleOne() reports or hands over the whole
  // state at the end.
  if (!isSettled_) return;
  if (options_.command != Command::kStream) {
    if (onChange_) onChange_();
    return;
  }
  const auto now = std::chrono::steady_clock::now();
  // This call comes first so that there is a deadline to dereference. Assigning the new timer
  // replaces the earlier one, so changes close together end in one report.
  debouncer_.changed(now);
  std::weak_ptr<Follower> weak = weak_from_this();
  reportTimer_ = loop_.timerAt(*debouncer_.deadline(), [weak] {
    if (auto self = weak.lock()) self->report();
  });
}

void Follower::report() {
  debouncer_.reported();
  reportTimer_ = bus::Source();
  std::optional<std::string> player;
  const Payload payload = currentPayload(player);
  // next() may give no line, and then nothing is written. A failed write means that standard
  // output is closed, which ends the loop with status 0.
  if (auto line = lines_.next(player, payload)) {
    if (!write_(*line)) loop_.exit(0);
  }
}

const MprisPlayer* Follower::current() const {
  std::vector<Candidate> candidates;
  std::vector<const MprisPlayer*> order;
  // The two vectors run in parallel, so the index chosen among the candidates also finds the
  // player. The returned pointer leads into players_ and lasts until that player is erased.
  for (auto& [owner, player] : players_) {
    candidates.push_back({player.busName, player.playing(), player.startedAt, player.playedAt});
    order.push_back(&player);
  }
  const auto chosen = chooseCurrent(candidates);
  return chosen ? order[*chosen] : nullptr;
}

std::optional<std::string> Follower::currentBusName() const {
  const MprisPlayer* player = current();
  return player ? std::optional(player->busName) : std::nullopt;
}

Payload Follower::currentPayload(std::optional<std::string>& name) {
  const MprisPlayer* player = current();
  if (player == nullptr) {
    name.reset();
    return {};
  }
  name = player->busName;
  std::optional<Artwork> art;
  // For an http(s) URL the first lookup starts the fetch and gives no image; once it has arrived,
  // the wake handler calls changed() and the payload is built again.
  if (options_.artwork && player->artUrl) art = art_.lookup(*player->artUrl).artwork;
  return payloadOf(*player, {options_.micros, options_.artwork}, art);
}

// Building the line is also what starts an artwork fetch, so pendingArtwork() has to be asked
// after this call, not before.
std::string Follower::wholeLine() {
  std::optional<std::string> player;
  return dataLine(false, currentPayload(player));
}

std::int64_t Follower::nowEpochMicros() const {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace tunelark::adapter
