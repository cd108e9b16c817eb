// The windows in sway's layout tree (the reply to get_tree), with what the foreign-toplevel
// protocol does not tell: their process ids.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tunelark::platform::wayland {

struct SwayView {
  std::int32_t pid = 0;
  // The app_id of a native window, the X11 class of an Xwayland one: what the
  // foreign-toplevel protocol calls its app_id.
  std::string appId;
  std::string title;
  bool focused = false;
};

// Every window of the tree, tiled and floating, in tree order. None when `json` is not a
// layout tree.
std::optional<std::vector<SwayView>> parseSwayTree(std::string_view json);

}  // namespace tunelark::platform::wayland
