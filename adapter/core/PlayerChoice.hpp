// Which of the players on the bus is the current one.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace tunelark::adapter {

// What the choice needs to know of one player. The stamps are positions in the order of
// events the adapter saw (higher is later); 0 means never.
struct Candidate {
  std::string busName;
  bool playing = false;
  // When it last went to playing; 0 when it already played before the adapter looked.
  std::uint64_t startedAt = 0;
  // When it was last seen playing (its start, or the moment it stopped).
  std::uint64_t playedAt = 0;
};

// The index of the current player: the playing one that started most recently; when none
// plays, the one that played last; before any has played, the first in bus-name order.
// Ties go to the first in bus-name order. Nothing for an empty list.
std::optional<std::size_t> chooseCurrent(std::span<const Candidate> players);

}  // namespace tunelark::adapter
