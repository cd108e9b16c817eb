/*
 * Forms the desktop's answers from copies of the compositor's toplevels and outputs. Outputs
 * without a position are dropped first, then one of the rest is chosen as the main display, whose
 * corner becomes the origin of the bounds given out. Owners are worked out by ownerOf for both the
 * front application and the window list, so the two agree on the active window's process.
 */
#include "platform/desktop/wayland/Answers.hpp"

#include <strings.h>

#include <algorithm>
#include <filesystem>

namespace tunelark::platform::wayland {

namespace {

// Empty names never match, so an unreadable executable name cannot claim a toplevel that has no
// app_id.
bool sameName(const std::string& a, const std::string& b) {
  return !a.empty() && a.size() == b.size() && strcasecmp(a.c_str(), b.c_str()) == 0;
}

const Output* mainOf(const std::vector<const Output*>& placed) {
  for (const auto* o : placed) {
    if (o->x == 0 && o->y == 0) return o;
  }
  return placed.empty() ? nullptr : placed.front();
}

// The pointers lead into `outputs` and hold only while that vector lives unchanged.
std::vector<const Output*> placedOf(const std::vector<Output>& outputs) {
  std::vector<const Output*> placed;
  for (const auto& o : outputs) {
    if (o.placed) placed.push_back(&o);
  }
  return placed;
}

// With no output at 0,0 and the first at 100,50, a second at 2020,50 comes out at 1920,0.
Rect globalRect(const Output& output, const Output& main) {
  return Rect{double(output.x - main.x), double(output.y - main.y), double(output.width),
              double(output.height)};
}

}  // namespace

std::optional<std::int32_t> ownerOf(const Toplevel& toplevel, const Owners& owners) {
  std::optional<std::int32_t> found;
  bool ambiguous = false;
  for (const auto& view : owners.views) {
    if (view.appId != toplevel.appId || view.title != toplevel.title) continue;
    // The focused view settles it even when other windows share the same app_id and title.
    if (toplevel.activated && view.focused) return view.pid;
    // Several matches with one process id are no conflict; only differing ids make the answer
    // ambiguous, and then the watched process is tried.
    if (found && *found != view.pid) ambiguous = true;
    found = view.pid;
  }
  if (found && !ambiguous) return found;
  if (owners.watchedPid != 0 && sameName(toplevel.appId, owners.watchedName)) {
    return owners.watchedPid;
  }
  return std::nullopt;
}

std::optional<FrontApplication> frontOf(const std::vector<Toplevel>& toplevels,
                                        const Owners& owners) {
  for (const auto& t : toplevels) {
    if (!t.activated) continue;
    FrontApplication front;
    front.processIdentifier = ownerOf(t, owners).value_or(kUnknownProcess);
    if (!t.appId.empty()) front.identifier = t.appId;
    return front;
  }
  return std::nullopt;
}

std::vector<WindowInfo> windowsOf(const std::vector<Toplevel>& toplevels,
                                  const std::vector<Output>& outputs, const Owners& owners) {
  const auto placed = placedOf(outputs);
  const Output* main = mainOf(placed);
  std::vector<const Toplevel*> order;
  // Walked from the back, as the client appends new toplevels. For A, B (activated), C the order
  // becomes C, then B C, then B C A.
  for (auto t = toplevels.rbegin(); t != toplevels.rend(); ++t) {
    if (t->minimized) continue;
    if (t->activated) {
      order.insert(order.begin(), &*t);
    } else {
      order.push_back(&*t);
    }
  }
  std::vector<WindowInfo> windows;
  for (const auto* t : order) {
    WindowInfo window;
    window.ownerPid = ownerOf(*t, owners);
    // The active window always carries the front application's id, known or not.
    if (t->activated && !window.ownerPid) window.ownerPid = kUnknownProcess;
    window.layer = kLayerNormal;
    bool filled = false;
    if (t->fullScreen && main != nullptr) {
      for (const auto id : t->outputs) {
        const auto at = std::find_if(placed.begin(), placed.end(),
                                     [id](const Output* o) { return o->id == id; });
        // An entered output that has no placement yet adds no window. If none is left, the
        // toplevel is still listed once below, without bounds.
        if (at == placed.end()) continue;
        window.bounds = globalRect(**at, *main);
        windows.push_back(window);
        filled = true;
      }
    }
    if (!filled) {
      window.bounds.reset();
      windows.push_back(window);
    }
  }
  return windows;
}

DisplayList displaysOf(const std::vector<Output>& outputs, std::size_t room) {
  const auto placed = placedOf(outputs);
  const Output* main = mainOf(placed);
  DisplayList list;
  for (const auto* o : placed) {
    if (list.displays.size() == room) break;
    // `main` is null only when `placed` is empty, and then this loop has no turn.
    list.displays.push_back(DisplayInfo{o->id, globalRect(*o, *main), o == main});
  }
  return list;
}

std::string executableName(std::int32_t pid) {
  std::error_code error;
  const auto target = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", error);
  return error ? std::string() : target.filename().string();
}

}  // namespace tunelark::platform::wayland
