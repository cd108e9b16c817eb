// What a Flatpak sandbox withholds from the helper, one sentence a service, for the probe's
// lines and watch mode's notes at start.
#pragma once

#include <string>
#include <vector>

#include "platform/system/Sandbox.hpp"

namespace tunelark {

// The session around the sandbox, as far as the sandbox tells.
struct SessionKind {
  bool gnome = false;             // $XDG_CURRENT_DESKTOP names GNOME
  bool kde = false;               // $XDG_CURRENT_DESKTOP names KDE
  bool swaySocketHidden = false;  // $SWAYSOCK is set but no socket is there
};

// The services `sandbox` withholds in `session`, one sentence each, in a fixed order: the
// sound server, the display, the media players, KWin, the GNOME Shell extension, sway's IPC.
// Pure.
std::vector<std::string> withheldServices(const platform::Sandbox& sandbox,
                                          const SessionKind& session);

// The session of this process, from its environment.
SessionKind currentSession();

}  // namespace tunelark
