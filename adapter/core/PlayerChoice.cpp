#include "adapter/core/PlayerChoice.hpp"

#include <tuple>

namespace tunelark::adapter {

std::optional<std::size_t> chooseCurrent(std::span<const Candidate> players) {
  std::optional<std::size_t> best;
  // Ranks compare as tuples: playing first, then the relevant stamp; names break ties.
  const auto rank = [&](const Candidate& c) {
    return c.playing ? std::tuple(1, c.startedAt) : std::tuple(0, c.playedAt);
  };
  for (std::size_t i = 0; i < players.size(); ++i) {
    if (!best) {
      best = i;
      continue;
    }
    const auto& mine = players[i];
    const auto& theirs = players[*best];
    if (rank(mine) > rank(theirs) ||
        (rank(mine) == rank(theirs) && mine.busName < theirs.busName)) {
      best = i;
    }
  }
  return best;
}

}  // namespace tunelark::adapter
