/*
 * Flattens sway's JSON layout tree into a list of windows by walking it depth first from the root.
 * Strings are copied out, since the parsed elements point into a per-thread parser that the next
 * parse overwrites.
 */
#include "platform/desktop/wayland/SwayTree.hpp"

#include <simdjson.h>

namespace tunelark::platform::wayland {

namespace {

std::string textOf(simdjson::dom::element node, std::string_view key) {
  std::string_view text;
  if (node[key].get(text) != simdjson::SUCCESS) return {};
  return std::string(text);
}

void collect(simdjson::dom::element node, std::vector<SwayView>& views, int depth) {
  // sway's tree is a handful of levels deep; a deeper one is not sway's.
  if (depth > 64) return;
  std::int64_t pid = 0;
  // Only nodes with a positive pid become windows; others are still searched for children.
  if (node["pid"].get(pid) == simdjson::SUCCESS && pid > 0) {
    SwayView view;
    view.pid = static_cast<std::int32_t>(pid);
    view.appId = textOf(node, "app_id");
    // A null or missing app_id reads as empty, which leads to the X11 class.
    if (view.appId.empty()) {
      simdjson::dom::element properties;
      if (node["window_properties"].get(properties) == simdjson::SUCCESS) {
        view.appId = textOf(properties, "class");
      }
    }
    view.title = textOf(node, "name");
    bool focused = false;
    view.focused = node["focused"].get(focused) == simdjson::SUCCESS && focused;
    views.push_back(std::move(view));
  }
  // Tiled children come before floating ones; a node lacking either list is simply a leaf there.
  for (const char* list : {"nodes", "floating_nodes"}) {
    simdjson::dom::array children;
    if (node[list].get(children) != simdjson::SUCCESS) continue;
    for (auto child : children) collect(child, views, depth + 1);
  }
}

}  // namespace

std::optional<std::vector<SwayView>> parseSwayTree(std::string_view json) {
  thread_local simdjson::dom::parser parser;
  simdjson::dom::element root;
  if (parser.parse(simdjson::padded_string(json)).get(root) != simdjson::SUCCESS) {
    return std::nullopt;
  }
  // Without this check, valid JSON such as 5 would pass as a tree with no windows.
  simdjson::dom::object object;
  if (root.get(object) != simdjson::SUCCESS) return std::nullopt;
  std::vector<SwayView> views;
  collect(root, views, 0);
  return views;
}

}  // namespace tunelark::platform::wayland
