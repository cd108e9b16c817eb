// The now-playing record and the cover step of NowPlaying.
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <system_error>

#include "base/Base64.hpp"
#include "nowplaying/Cover.hpp"
#include "nowplaying/NowPlaying.hpp"
#include "nowplaying/Numbers.hpp"
#include "output/Output.hpp"
#include "output/RecordFormat.hpp"
#include "output/Values.hpp"

namespace tunelark {

// The pointer leads into state_, so callers hold lock_ and are done with it before state_ changes.
const platform::JsonValue* NowPlaying::value(std::string_view key) const {
  const auto found = state_.find(key);
  return found == state_.end() ? nullptr : &found->second;
}

namespace {

std::optional<std::string_view> textOf(const platform::JsonValue* value) {
  if (value == nullptr || value->text() == nullptr) return std::nullopt;
  return *value->text();
}

// Equal pointers settle it without comparing long picture texts. Two nulls are equal; one null is
// not.
bool sameText(const std::shared_ptr<const std::string>& a,
              const std::shared_ptr<const std::string>& b) {
  return a == b || (a && b && *a == *b);
}

}  // namespace

// "player" stands in only for a missing or non-text identifier; a blank one gives the empty text.
std::string NowPlaying::currentPlayer() const {
  return field(textOf(value("bundleIdentifier")).value_or("player"));
}

// The caller holds lock_, because this also updates the cover fields. Nothing is returned without
// a title, and those fields then stay as they were.
std::optional<NowPlaying::Record> NowPlaying::describe() {
  const std::string title = field(textOf(value("title")));
  if (title.empty()) return std::nullopt;
  const std::string player = currentPlayer();
  const std::string artist = field(textOf(value("artist")));
  const std::string album = field(textOf(value("album")));
  const auto* playingValue = value("playing");
  const bool playing = playingValue != nullptr && playingValue->boolean().value_or(false);
  const auto* durationValue = value("durationMicros");
  const double duration = durationValue ? durationValue->number().value_or(0.0) : 0.0;

  std::string song = title;
  song.append(SEP).append(artist).append(SEP).append(album);
  // A cover belongs to one title, artist and album. Forgetting artwork_ too lets the next song
  // take up the same picture text again.
  if (song != coverSong_) {
    coverSong_ = song;
    cover_.clear();
    artwork_.reset();
  }
  const auto* artValue = value("artworkData");
  if (auto art = artValue ? artValue->sharedText() : nullptr; art && !sameText(art, artwork_)) {
    // Taken up before decoding, so a text that fails is not tried again.
    artwork_ = art;
    std::string type(textOf(value("artworkMimeType")).value_or(""));
    // take() stored it ahead of the lock. Decoding here is left for a text it did not see
    // and for a file gone since (the folder is cut to its newest entries).
    std::error_code error;
    // An empty url counts as ready, so a decode that failed in prepareCover() is not repeated
    // here. With the error code, a failing exists() gives false instead of throwing, and the cover
    // is stored again.
    const bool ready = sameText(prepared_.artwork, art) && prepared_.type == type &&
                       (prepared_.url.empty() || std::filesystem::exists(prepared_.file, error));
    if (!ready) prepared_ = storeCover(std::move(art), std::move(type));
    // When storing fails, an earlier cover of the same song stays in place.
    if (!prepared_.url.empty()) cover_ = prepared_.url;
  }

  std::string identity = player;
  identity.append(SEP).append(song);
  // Play state and duration are left out of the identity, so pausing keeps the track identifier.
  std::string track = "/tunelark/" + hex(fnv(identity));
  std::string text = tagged(player, {playing ? "Playing" : "Paused", artist, title, album,
                                     std::to_string(truncateToInt64(duration)), cover_, track});
  return Record{std::move(text), std::move(track)};
}

// Artwork and type are kept even when decoding fails, leaving url empty, which is how a failure is
// remembered. describe() calls this with lock_ held, so coverLock_ comes second and code holding
// it must not take lock_.
NowPlaying::PreparedCover NowPlaying::storeCover(std::shared_ptr<const std::string> artwork,
                                                 std::string type) {
  PreparedCover stored{std::move(artwork), std::move(type), {}, {}};
  if (const auto bytes = decodeBase64(*stored.artwork)) {
    stored.file = coverFile(*bytes, stored.type);
    const std::lock_guard hold(coverLock_);
    stored.url = saveCoverAt(stored.file, *bytes);
  }
  return stored;
}

// Does the slow decoding and writing outside lock_. Nothing is returned when the payload has no
// picture text or when prepared_ already matches it.
std::optional<NowPlaying::PreparedCover> NowPlaying::prepareCover(
    const platform::JsonObject& payload, bool diff) {
  const auto* artValue = platform::member(payload, "artworkData");
  auto art = artValue ? artValue->sharedText() : nullptr;
  if (!art) return std::nullopt;
  // The type that the state will hold once the payload is applied.
  const auto* typeValue = platform::member(payload, "artworkMimeType");
  std::string type(textOf(typeValue).value_or(""));
  PreparedCover known;
  {
    // Copying the shared pointer keeps the text alive, so the long comparison can wait until the
    // lock is released.
    const std::lock_guard hold(lock_);
    known.artwork = prepared_.artwork;
    known.type = prepared_.type;
    // A diff without the type leaves the stored one in force, while a full payload without it
    // means an empty type.
    if (typeValue == nullptr && diff) type = textOf(value("artworkMimeType")).value_or("");
  }
  if (known.type == type && sameText(known.artwork, art)) return std::nullopt;
  return storeCover(std::move(art), std::move(type));
}

// Goes through describe(), so a read can also store a cover. No title gives an empty list.
std::vector<std::string> NowPlaying::read() {
  std::optional<Record> record;
  {
    const std::lock_guard hold(lock_);
    record = describe();
  }
  if (!record) return {};
  return {std::move(record->text)};
}

}  // namespace tunelark
