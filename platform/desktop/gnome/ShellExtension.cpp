#include "platform/desktop/ShellExtension.hpp"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <string>

#include "platform/desktop/gnome/ShellBus.hpp"
#include "platform/desktop/gnome/Silence.hpp"

namespace tunelark::platform {

namespace {

// One silent service must leave the probe within its two seconds.
constexpr auto kLimit = std::chrono::milliseconds(1000);

// $XDG_CURRENT_DESKTOP is a colon-separated list such as "ubuntu:GNOME".
bool namesGnome(const char* desktops) {
  if (desktops == nullptr) return false;
  std::string text(desktops);
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return char(std::tolower(c)); });
  return text.find("gnome") != std::string::npos;
}

}  // namespace

ShellExtension shellExtension() {
  std::string why;
  const auto bus = gnome::ShellBus::open(why);
  auto& silence = gnome::extensionSilence();
  if (bus && !silence.holds(gnome::SilenceClock::now())) {
    gnome::ShellState state;
    const auto answer = bus->state(kLimit, state);
    if (answer == gnome::Answer::state) {
      silence.heard();
      return ShellExtension::answering;
    }
    // The desktop's queries that follow need not wait for it again.
    if (answer == gnome::Answer::failed) silence.heardNothing(gnome::SilenceClock::now());
  }
  const bool gnome = namesGnome(std::getenv("XDG_CURRENT_DESKTOP")) ||
                     (bus && bus->hasOwner("org.gnome.Shell", kLimit));
  return gnome ? ShellExtension::missing : ShellExtension::notNeeded;
}

}  // namespace tunelark::platform
