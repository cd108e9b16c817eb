// The desktop as KWin (5.27 and 6) tells it to the project's own KWin script, which the
// helper loads through KWin's scripting interface on the session bus.
#pragma once

#include <memory>

#include "platform/desktop/Desktop.hpp"

namespace tunelark::platform::kwin {

// The KWin desktop of this session. Null when KWin does not own its bus name with its
// scripting object, or refuses the script. Once made, it never fails: while KWin is gone
// every query answers none, and the script is loaded again at most once every retry
// interval. The script is unloaded when the desktop goes; one left by a run that ended
// without that is unloaded at the next start.
std::unique_ptr<Desktop> openKWinDesktop(const DesktopOptions& options);

}  // namespace tunelark::platform::kwin
