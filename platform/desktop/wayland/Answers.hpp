// The desktop's answers formed from what a wlroots compositor shares: its toplevels and
// outputs, and the windows of its IPC where it has one (for process ids). Pure functions,
// so that every rule can be checked without a compositor.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/desktop/Desktop.hpp"
#include "platform/desktop/wayland/Client.hpp"
#include "platform/desktop/wayland/SwayTree.hpp"

namespace tunelark::platform::wayland {

// Who the windows belong to: the compositor's windows with their process ids (empty when
// it has no IPC), and the watched process with the base name of its executable, for the
// toplevels whose owner the compositor does not tell.
struct Owners {
  std::vector<SwayView> views;
  std::int32_t watchedPid = 0;
  std::string watchedName;
};

// The process id of `toplevel`: the one window of the IPC with its app_id and title (the
// focused one first when it is activated), else the watched process when its executable's
// base name equals the app_id ignoring case, else none.
std::optional<std::int32_t> ownerOf(const Toplevel& toplevel, const Owners& owners);

// The activated toplevel as the application in front; none when no toplevel is activated.
// An unknown owner gives kUnknownProcess.
std::optional<FrontApplication> frontOf(const std::vector<Toplevel>& toplevels,
                                        const Owners& owners);

// The toplevels that are not minimized, the activated one first and then the newest first.
// A full-screen toplevel is one window for each output it entered, with that output's
// bounds; any other has no bounds. Every layer is the normal one.
std::vector<WindowInfo> windowsOf(const std::vector<Toplevel>& toplevels,
                                  const std::vector<Output>& outputs, const Owners& owners);

// The placed outputs in the compositor's order, at most `room`, in global display
// coordinates: the main display is the output at 0,0, else the first.
DisplayList displaysOf(const std::vector<Output>& outputs, std::size_t room);

// The base name of the executable of process `pid`; empty when it cannot be read.
std::string executableName(std::int32_t pid);

}  // namespace tunelark::platform::wayland
