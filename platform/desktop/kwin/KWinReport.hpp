// What the project's KWin script reports: the active window and the outputs, in KWin's
// global coordinates.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/desktop/Desktop.hpp"

namespace tunelark::platform::kwin {

struct KWinWindow {
  std::int32_t pid = 0;  // 0 or less when KWin does not know it
  std::string resourceClass;
  std::string desktopFileName;  // the application id, a sandboxed application's one included
  bool fullScreen = false;
  Rect frame;
};

struct KWinReport {
  std::optional<KWinWindow> active;
  std::vector<Rect> outputs;  // in KWin's order
};

// The report in `json`; none when it is not one the script writes.
std::optional<KWinReport> parseReport(std::string_view json);

// The script's text, with `service` (the helper's bus name) for it to call back.
std::string reportScript(const std::string& service);

}  // namespace tunelark::platform::kwin
