// The desktop questions answered on one X connection, each in as few round trips as the
// protocol allows. Called with the connection's owner lock held; a broken connection gives
// none, an empty list or a failing status, and the caller sees it broken afterwards.
#pragma once

#include <xcb/xcb.h>

#include <optional>
#include <vector>

#include "platform/desktop/Desktop.hpp"
#include "platform/desktop/xcb/Connection.hpp"

namespace tunelark::platform::xcb {

// The window named by _NET_ACTIVE_WINDOW while an EWMH window manager runs; 0 otherwise.
xcb_window_t activeWindow(const Connection& connection);

std::optional<FrontApplication> frontmostApplication(const Connection& connection);

std::optional<std::vector<WindowInfo>> onScreenWindows(const Connection& connection);

DisplayList activeDisplays(const Connection& connection, std::size_t room);

}  // namespace tunelark::platform::xcb
