// The now-playing record and the cover step of NowPlaying.
#include <cmath>
#include <cstdint>
#include <limits>

#include "app/Globals.hpp"
#include "nowplaying/Cover.hpp"
#include "nowplaying/NowPlaying.hpp"
#include "nowplaying/Numbers.hpp"
#include "output/Output.hpp"
#include "output/Values.hpp"
#include "platform/Base64.hpp"

namespace tunelark {

const platform::JsonValue* NowPlaying::value(std::string_view key) const {
  const auto found = state.find(key);
  return found == state.end() ? nullptr : &found->second;
}

namespace {

std::optional<std::string_view> textOf(const platform::JsonValue* value) {
  if (value == nullptr || value->text() == nullptr) return std::nullopt;
  return *value->text();
}

}  // namespace

std::string NowPlaying::currentPlayer() const {
  return field(textOf(value("bundleIdentifier")).value_or("player"));
}

std::optional<std::string> NowPlaying::describe() {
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
  if (song != coverSong) {
    coverSong = song;
    cover.clear();
    artwork.clear();
  }
  if (const auto art = textOf(value("artworkData")); art && *art != artwork) {
    // Taken up before decoding, so a text that fails is not tried again.
    artwork = *art;
    if (const auto bytes = platform::decodeBase64(artwork)) {
      auto stored = saveCover(*bytes, textOf(value("artworkMimeType")).value_or(""));
      if (!stored.empty()) cover = std::move(stored);
    }
  }

  std::string identity = player;
  identity.append(SEP).append(song);
  const std::string track = "/tunelark/" + hex(fnv(identity));
  return tagged(player, {playing ? "Playing" : "Paused", artist, title, album,
                         std::to_string(truncateToInt64(duration)), cover, track});
}

std::vector<std::string> NowPlaying::read() {
  std::optional<std::string> record;
  {
    const std::lock_guard hold(lock);
    record = describe();
  }
  if (!record) return {};
  return {std::move(*record)};
}

}  // namespace tunelark
