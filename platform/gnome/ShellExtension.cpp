/*
 * Tells whether the Shell extension answers, is missing on a GNOME desktop, or isn't needed
 * because no GNOME was found.
 */
#include "platform/ShellExtension.hpp"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <string>

#include "platform/gnome/ShellBus.hpp"

namespace tunelark::platform {

namespace {

constexpr auto kLimit = std::chrono::milliseconds(1500);

// $XDG_CURRENT_DESKTOP is a colon-separated list such as "ubuntu:GNOME".
bool namesGnome(const char* desktops) {
  if (desktops == nullptr) return false;
  std::string text(desktops);
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return char(std::tolower(c)); });
  return text.find("gnome") != std::string::npos;
}

}  // namespace

// Only a readable state counts as answering. Otherwise the environment is asked first, and the bus
// only if that doesn't name GNOME, so the two calls can take about 3 seconds at worst (2 x 1500
// ms).
ShellExtension shellExtension() {
  std::string why;
  const auto bus = gnome::ShellBus::open(why);
  if (bus) {
    gnome::ShellState state;
    if (bus->state(kLimit, state) == gnome::Answer::state) return ShellExtension::answering;
  }
  const bool gnome = namesGnome(std::getenv("XDG_CURRENT_DESKTOP")) ||
                     (bus && bus->hasOwner("org.gnome.Shell", kLimit));
  return gnome ? ShellExtension::missing : ShellExtension::notNeeded;
}

}  // namespace tunelark::platform
