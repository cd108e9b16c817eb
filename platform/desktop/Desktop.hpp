// The desktop seen by the user: the frontmost application, the windows on screen and the
// displays, in global display coordinates (points; origin at the top-left corner of the
// main display, y growing downward; displays left of or above the main one are negative).
//
// Queries never fail loudly: without a desktop they give none, an empty list or a failing
// status. A Desktop may be used from any thread; its queries are serialised inside. A
// query waits for the X server's answers without a time limit. Writing to a server that has
// gone raises SIGPIPE, which the program ignores from start-up on. On Wayland a query waits
// at most 1 s for the compositor and 1 s for its IPC; one that does not answer counts as gone
// (an IPC for 5 s). Connecting to an X server waits at most 1 s for its greeting.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/system/EventLoop.hpp"

namespace tunelark::platform {

// A rectangle given by its top-left corner and its size. A value may be NaN; every
// comparison with it then fails.
struct Rect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;

  double minX() const { return x; }
  double minY() const { return y; }
  double maxX() const { return x + width; }
  double maxY() const { return y + height; }
  bool operator==(const Rect&) const = default;
};

struct FrontApplication {
  // Its process id; kUnknownProcess when the desktop does not know it.
  std::int32_t processIdentifier = -1;
  // What the application calls itself (the class part of WM_CLASS, the Wayland app_id),
  // when it says.
  std::optional<std::string> identifier;
  // The application id the desktop gives the application besides `identifier`, when it has
  // one: KWin's desktop file name, GNOME's id of a sandboxed application.
  std::optional<std::string> applicationId{};
};

inline constexpr std::int32_t kUnknownProcess = -1;

// One on-screen window. An absent value is one the desktop could not give (the window is
// then skipped by whoever needs it).
struct WindowInfo {
  std::optional<std::int32_t> ownerPid;
  // 0 for ordinary windows; non-zero for docks, notifications, splash screens and windows
  // kept above or below the others.
  std::optional<std::int32_t> layer;
  // The outer frame of the window.
  std::optional<Rect> bounds;
};

inline constexpr std::int32_t kLayerNormal = 0;
inline constexpr std::int32_t kLayerBelow = -1;
inline constexpr std::int32_t kLayerAbove = 3;
inline constexpr std::int32_t kLayerDock = 20;
inline constexpr std::int32_t kLayerNotification = 23;
inline constexpr std::int32_t kLayerSplash = 24;

struct DisplayInfo {
  std::uint32_t id = 0;
  Rect bounds;
  bool main = false;
  bool operator==(const DisplayInfo&) const = default;
};

struct DisplayList {
  // 0 when the list could be read; kDisplayListFailed otherwise, with no displays.
  std::int32_t status = 0;
  std::vector<DisplayInfo> displays;
};

inline constexpr std::int32_t kDisplayListFailed = 1000;
inline constexpr std::size_t kMaxDisplays = 16;

class Desktop {
 public:
  virtual ~Desktop() = default;

  // The application in front, or none (no desktop, no active window, no window manager).
  virtual std::optional<FrontApplication> frontmostApplication() = 0;

  // The on-screen windows, front-most first, desktop elements left out; none when the
  // list cannot be read. A window whose owner is unknown has no ownerPid unless it is the
  // active window itself, which then carries the frontmost application's id.
  virtual std::optional<std::vector<WindowInfo>> onScreenWindows() = 0;

  // The active displays in the order the desktop lists them, at most `room` of them.
  virtual DisplayList activeDisplays(std::size_t room = kMaxDisplays) = 0;

  // From now on calls `handler` on `queue` whenever something that may change the answers
  // above happened: another application became active, the active window changed its
  // state or geometry, the stacking changed, or the desktop was lost or came back. Bursts
  // are merged into one call. One observer at a time: a later call replaces the earlier.
  // `queue` must outlive the Desktop. Destroy the Desktop on the queue's thread (or once the
  // queue no longer runs), so that no call is running while it goes; none starts after.
  virtual void observeChanges(EventQueue& queue, Task handler) = 0;
};

struct DesktopOptions {
  // The X display to use; empty means $DISPLAY.
  std::string display;
  // After a failed or broken connection a new one is tried at most this often.
  Duration retryInterval = std::chrono::seconds(5);
  // The Wayland compositor to use; empty means $WAYLAND_DISPLAY, and none when that is unset.
  std::string waylandDisplay{};
  // The watched process (0 for none). Where the desktop tells no process ids, its windows
  // are known by its executable's name.
  std::int32_t watchedProcess = 0;
  // The application id of the Flatpak sandbox this process runs in; empty outside one.
  // Files that a desktop service reads by path go to the folder the sandbox shares with it.
  std::string sandboxApplication{};
};

// The desktop of this session: the Wayland compositor when one answers and shares its
// windows (a wlroots-family compositor, or KWin through its scripting), X11 otherwise (and
// for compositors that share nothing, whose X11 applications Xwayland still shows). Never
// fails: without a display every query answers none until a later attempt connects.
std::unique_ptr<Desktop> openDesktop(DesktopOptions options = {});

}  // namespace tunelark::platform
