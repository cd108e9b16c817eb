#include <cstdlib>

#include "platform/Desktop.hpp"
#include "platform/wayland/WaylandDesktop.hpp"
#include "platform/xcb/XcbDesktop.hpp"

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
  return openX11Desktop(std::move(options));
}

}  // namespace tunelark::platform
