// Whether the application in front of the user fills a whole display, and the "F" records
// that tell the parent when that changes.
#pragma once

#include <string>

#include "platform/desktop/Desktop.hpp"

namespace tunelark {

// Empty when nothing in front fills a display (no frontmost application, the watched
// parent in front (`tunelark`, or inside a sandbox `sandboxApplication`; see isParent), unreadable
// window or display lists, no covering window); otherwise the left, top, right and bottom edges of
// the covered display, joined by SEP. Reads `tunelark` and `sandboxApplication`, keeps no state;
// safe on any thread the desktop allows.
std::string fullScreen(platform::Desktop& desktop);

// Remembers the last answer of fullScreen() and emits an "F" record whenever it changes.
// Used on the main thread only; the desktop must outlive it.
class FrontWatch {
 public:
  explicit FrontWatch(platform::Desktop& desktop) : desktop_(desktop) {}

  // Computes the answer and emits "F" (empty answer) or "F", SEP, answer when it differs
  // from the last one reported. The first call always reports.
  void check();

  const std::string& last() const { return last_; }

 private:
  platform::Desktop& desktop_;
  std::string last_ = "?";  // never an answer of fullScreen()
};

}  // namespace tunelark
