// The desktop as GNOME Shell tells it through the project's Shell extension, in front of
// another desktop (X11 through Xwayland) that answers whenever the extension does not.
#pragma once

#include <memory>

#include "platform/desktop/Desktop.hpp"

namespace tunelark::platform::gnome {

// While the extension answers on the session bus, every query is answered from it: the
// focused window is the front application and the one window listed, the Shell's monitors
// are the displays, all moved so that the primary monitor's top-left corner is the origin.
// Otherwise `fallback` answers. Change notifications of both reach the observer. A missing or
// broken session bus is tried again at most once every options.retryInterval. The extension's
// name appearing or going is a change. An extension that gives no answer within a second is
// left alone for 5 s, then for twice as long after each further silence (a minute at most),
// until it answers or its name changes hands; while observed it is then asked again on a
// thread of its own, and its first answer there is a change.
std::unique_ptr<Desktop> preferShellExtension(std::unique_ptr<Desktop> fallback,
                                              const DesktopOptions& options);

}  // namespace tunelark::platform::gnome
