// Hyprland's request socket: one request a connection, the reply read to its end. What the
// foreign-toplevel protocol does not tell, the active window's process id, comes from it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/desktop/wayland/SwayTree.hpp"

namespace tunelark::platform::wayland {

// The request socket of the Hyprland instance named by $HYPRLAND_INSTANCE_SIGNATURE: in
// $XDG_RUNTIME_DIR/hypr/ (Hyprland 0.40 and later), else in /tmp/hypr/. Empty when no
// instance is named or its socket does not exist.
std::string hyprlandSocket();

// The active window from the reply to "j/activewindow" (a JSON object with "pid", "class"
// and "title"), focused. None when nothing is active or `json` is no such object.
std::optional<SwayView> parseHyprlandActiveWindow(std::string_view json);

// Asks the socket at `path` for the active window, waiting at most 2 s for the reply.
// None when nobody answers, the reply does not come in time, or nothing is active.
std::optional<SwayView> hyprlandActiveWindow(const std::string& path);

}  // namespace tunelark::platform::wayland
