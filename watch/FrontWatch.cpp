/*
 * Turns the desktop's front application, window list and display list into one string of display
 * edges, and reports that string only when it changes. fullScreen() queries the three in turn and
 * gives up with an empty string at the first it can't read. FrontWatch::check() compares the
 * result with the one it kept.
 */
#include "watch/FrontWatch.hpp"

#include "base/Decimal.hpp"
#include "output/Output.hpp"
#include "output/RecordFormat.hpp"
#include "process/Process.hpp"
#include "watch/Parent.hpp"

namespace tunelark {

namespace {

bool covers(const platform::Rect& window, const platform::Rect& display) {
  // Written so that a NaN anywhere fails the test.
  return display.minX() >= window.minX() && display.minY() >= window.minY() &&
         window.maxX() >= display.maxX() && window.maxY() >= display.maxY();
}

}  // namespace

std::string fullScreen(platform::Desktop& desktop) {
  const auto front = desktop.frontmostApplication();
  if (!front) return {};
  if (isParent(*front, tunelark, sandboxApplication)) return {};
  const auto windows = desktop.onScreenWindows();
  if (!windows) return {};
  const auto displays = desktop.activeDisplays(platform::kMaxDisplays);
  if (displays.status != 0) return {};

  for (const auto& window : *windows) {
    if (!window.ownerPid || *window.ownerPid != front->processIdentifier) continue;
    if (!window.layer || *window.layer != platform::kLayerNormal) continue;
    if (!window.bounds) continue;
    // Counts displays before the covers() test, so uncovered ones use up the limit too.
    std::size_t seen = 0;
    for (const auto& display : displays.displays) {
      if (seen++ == platform::kMaxDisplays) break;
      if (!covers(*window.bounds, display.bounds)) continue;
      const auto& d = display.bounds;
      // The display's edges, not the window's: a window that shifts but still covers it gives the
      // same string and no new record.
      return decimal(d.minX()) + std::string(SEP) + decimal(d.minY()) + std::string(SEP) +
             decimal(d.maxX()) + std::string(SEP) + decimal(d.maxY());
    }
  }
  return {};
}

void FrontWatch::check() {
  std::string now = fullScreen(desktop_);
  if (now == last_) return;
  last_ = std::move(now);
  // Tests last_, since now has been moved from.
  emit(last_.empty() ? tagged(kTagFullScreen) : tagged(kTagFullScreen, {last_}));
}

}  // namespace tunelark
