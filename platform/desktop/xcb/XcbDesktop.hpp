// The desktop on X11 through XCB.
#pragma once

#include <memory>

#include "platform/desktop/Desktop.hpp"

namespace tunelark::platform {

// The desktop of the X display named by `options` ($DISPLAY when it names none). Never
// fails: without a display every query answers none until a later attempt connects.
std::unique_ptr<Desktop> openX11Desktop(DesktopOptions options);

}  // namespace tunelark::platform
