// Which of the names one bus connection owns is the name of its player.
#pragma once

#include <set>
#include <string>
#include <string_view>

namespace tunelark::adapter {

// True for a name whose last element is "instance" and more, after the player's own
// identifier, as players that run more than
// once add to tell their copies apart (org.mpris.MediaPlayer2.mpv.instance1234).
bool isInstanceName(std::string_view busName);

// The player's name among the well-known names one connection owns: the first one in
// name order without an instance suffix, else the first one. Empty for an empty set. The
// answer depends only on the set, never on the order in which the names were taken.
std::string playerName(const std::set<std::string>& busNames);

}  // namespace tunelark::adapter
