/*
 * Folds batches of MPRIS properties into a player's state and renders that state as a payload.
 * apply() overwrites only what a batch mentions, so a partial batch leaves the rest as it was, and
 * payloadOf() leaves out the keys of unknown values. apply() does not touch positionStampMicros,
 * so the stamp has to be set separately whenever a new position comes in.
 */
#include "adapter/core/MprisPlayer.hpp"

namespace tunelark::adapter {

namespace {

std::optional<std::string> textOf(const VariantMap& map, std::string_view key) {
  const Variant* v = find(map, key);
  return v ? v->asText() : std::nullopt;
}

}  // namespace

std::string MprisPlayer::identifier() const {
  if (busName.starts_with(kMprisPrefix)) return busName.substr(kMprisPrefix.size());
  return busName;
}

PlayerChanges MprisPlayer::apply(const VariantMap& properties) {
  PlayerChanges changes;
  // A value that is not text makes the status empty, which playing() reads as not playing.
  if (const Variant* v = find(properties, "PlaybackStatus")) {
    const std::string now = v->asText().value_or("");
    changes.status = now != status;
    status = now;
  }
  if (const Variant* v = find(properties, "Rate")) {
    const double now = v->asDouble().value_or(1.0);
    changes.rate = now != rate;
    rate = now;
  }
  if (const Variant* v = find(properties, "Metadata")) {
    static const VariantMap kEmpty;
    // Metadata of another kind is read as an empty map, so it clears the old track's fields
    // instead of keeping them.
    const VariantMap& meta = v->kind == Variant::Kind::kMap ? v->entries : kEmpty;
    title = textOf(meta, "xesam:title");
    album = textOf(meta, "xesam:album");
    artUrl = textOf(meta, "mpris:artUrl");
    artists.clear();
    if (const Variant* a = find(meta, "xesam:artist")) {
      // The list is the standard form; some players send one text.
      if (a->kind == Variant::Kind::kTextList) artists = a->texts;
      if (a->kind == Variant::Kind::kText) artists = {a->text};
    }
    const Variant* length = find(meta, "mpris:length");
    lengthMicros = length ? length->asInteger() : std::nullopt;
    // Set without a comparison, unlike status and rate: the same metadata sent again still counts
    // as a track change.
    changes.track = true;
  }
  if (const Variant* v = find(properties, "Position")) {
    positionMicros = v->asInteger();
  }
  // Also true for a batch that holds only a position, or only properties not read here.
  changes.any = !properties.empty();
  return changes;
}

Payload payloadOf(const MprisPlayer& player, const PayloadOptions& options,
                  const std::optional<Artwork>& art) {
  Payload p;
  p["bundleIdentifier"] = player.identifier();
  if (player.title) p["title"] = *player.title;
  if (player.album) p["album"] = *player.album;
  if (!player.artists.empty()) {
    std::string joined;
    for (const auto& name : player.artists) {
      // Tests the text so far rather than the index, so the names {"", "B"} give "B" without a
      // leading separator.
      if (!joined.empty()) joined += ", ";
      joined += name;
    }
    p["artist"] = joined;
  }
  p["playing"] = player.playing();
  p["playbackRate"] = player.rate;
  if (options.micros) {
    if (player.lengthMicros) p["durationMicros"] = *player.lengthMicros;
    if (player.positionMicros) {
      p["elapsedTimeMicros"] = *player.positionMicros;
      p["timestampEpochMicros"] = player.positionStampMicros;
    }
  } else {
    // Seconds keep their fraction: 2500000 microseconds become 2.5.
    if (player.lengthMicros) p["duration"] = static_cast<double>(*player.lengthMicros) / 1e6;
    if (player.positionMicros) {
      p["elapsedTime"] = static_cast<double>(*player.positionMicros) / 1e6;
      p["timestamp"] = static_cast<double>(player.positionStampMicros) / 1e6;
    }
  }
  if (options.artwork && art) {
    p["artworkData"] = art->base64;
    p["artworkMimeType"] = art->mimeType;
  }
  return p;
}

}  // namespace tunelark::adapter
