// The desktop of a wlroots-family compositor (sway, Hyprland, labwc, river, Wayfire, niri)
// through the foreign-toplevel and xdg-output protocols, with process ids from sway's or
// Hyprland's IPC where they run.
#pragma once

#include <memory>

#include "platform/desktop/Desktop.hpp"

namespace tunelark::platform::wayland {

// The desktop of the compositor named by `options` ($WAYLAND_DISPLAY when it names none).
// Null when no compositor answers there or it shares no toplevels. Once made, it never
// fails: a compositor that goes away leaves every query answering none until one answers
// again, tried at most once every retry interval.
std::unique_ptr<Desktop> openWlrootsDesktop(const DesktopOptions& options);

}  // namespace tunelark::platform::wayland
