// What the adapter knows of one MPRIS player, and the payload it makes of it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "adapter/core/Artwork.hpp"
#include "adapter/core/Payload.hpp"
#include "adapter/core/Variant.hpp"

namespace tunelark::adapter {

inline constexpr std::string_view kMprisPrefix = "org.mpris.MediaPlayer2.";

// What a batch of property changes touched.
struct PlayerChanges {
  bool status = false;
  bool rate = false;
  bool track = false;  // the Metadata property
  bool any = false;
};

struct MprisPlayer {
  // Its name, org.mpris.MediaPlayer2.<identifier>: of the well-known names its connection
  // owns, the one without an instance suffix (see playerName).
  std::string busName;
  std::string owner;  // its connection's unique name, the sender of its signals

  std::optional<std::string> title;
  std::optional<std::string> album;
  std::optional<std::string> artUrl;
  std::vector<std::string> artists;
  std::optional<std::int64_t> lengthMicros;
  std::string status;  // PlaybackStatus as the player gave it
  double rate = 1.0;
  std::optional<std::int64_t> positionMicros;
  std::int64_t positionStampMicros = 0;  // wall clock, microseconds since 1970

  std::uint64_t startedAt = 0;
  std::uint64_t playedAt = 0;

  bool playing() const { return status == "Playing"; }
  // The bus name after org.mpris.MediaPlayer2., as playerctl -l shows it.
  std::string identifier() const;
  // Takes the properties of org.mpris.MediaPlayer2.Player found in `properties` (from
  // GetAll or PropertiesChanged); values of an unexpected type count as absent.
  PlayerChanges apply(const VariantMap& properties);
};

struct PayloadOptions {
  bool micros = false;  // times in microseconds, else in seconds
  bool artwork = true;
};

// The whole state of `player`; `art` is its artwork when known.
Payload payloadOf(const MprisPlayer& player, const PayloadOptions& options,
                  const std::optional<Artwork>& art);

}  // namespace tunelark::adapter
