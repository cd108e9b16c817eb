#include "adapter/core/PlayerName.hpp"

#include "adapter/core/MprisPlayer.hpp"

namespace tunelark::adapter {

bool isInstanceName(std::string_view busName) {
  if (busName.starts_with(kMprisPrefix)) busName.remove_prefix(kMprisPrefix.size());
  // The player's own identifier comes first: "instance7" alone is a player of that name.
  const auto dot = busName.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  const auto last = busName.substr(dot + 1);
  return last.size() > 8 && last.starts_with("instance");
}

std::string playerName(const std::set<std::string>& busNames) {
  for (const auto& name : busNames) {
    if (!isInstanceName(name)) return name;
  }
  return busNames.empty() ? std::string() : *busNames.begin();
}

}  // namespace tunelark::adapter
