#include <cstdlib>

#include "platform/desktop/Desktop.hpp"
#include "platform/desktop/gnome/ShellDesktop.hpp"
#include "platform/desktop/kwin/KWinDesktop.hpp"
#include "platform/desktop/wayland/WaylandDesktop.hpp"
#include "platform/desktop/xcb/XcbDesktop.hpp"

namespace tunelark::platform {

namespace {

bool waylandNamed(const DesktopOptions& options) {
  if (!options.waylandDisplay.empty()) return true;
  // Without the variable libwayland would try "wayland-0", which is no session of ours.
  const char* named = std::getenv("WAYLAND_DISPLAY");
  return named != nullptr && named[0] != '\0';
}

}  // namespace

std::unique_ptr<Desktop> openDesktop(DesktopOptions options) {
  if (waylandNamed(options)) {
    if (auto desktop = wayland::openWlrootsDesktop(options)) return desktop;
  }
  // KWin shares its windows only with scripts it runs, which report back over the bus.
  if (auto desktop = kwin::openKWinDesktop(options)) return desktop;
  // GNOME tells its windows to the project's Shell extension alone: while it answers, it wins.
  auto x11 = openX11Desktop(options);
  return gnome::preferShellExtension(std::move(x11), options);
}

}  // namespace tunelark::platform
