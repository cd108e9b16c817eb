/*
 * Reads the sandbox description as text in one pass, line by line, remembering the current group
 * and keeping just the application name, the sockets and the bus rules. The queries then work on
 * those stored lists alone. Access to the whole session bus is decided first and overrides the
 * rules; otherwise the rules are matched by name or wildcard.
 */
#include "platform/system/Sandbox.hpp"

#include <algorithm>
#include <fstream>
#include <sstream>

namespace tunelark::platform {

namespace {

std::string_view trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

std::vector<std::string> listOf(std::string_view value) {
  std::vector<std::string> items;
  while (!value.empty()) {
    // Empty items are skipped, so "x11;wayland;" gives two. Without a semicolon, the rest of the
    // value is the last item.
    const auto end = value.find(';');
    const auto item = value.substr(0, end);
    if (!item.empty()) items.emplace_back(item);
    if (end == std::string_view::npos) break;
    value.remove_prefix(end + 1);
  }
  return items;
}

BusAccess accessOf(std::string_view word) {
  if (word == "own") return BusAccess::own;
  if (word == "talk") return BusAccess::talk;
  if (word == "see") return BusAccess::see;
  // An unknown word grants nothing.
  return BusAccess::none;
}

// Flatpak's wildcard "a.b.*" covers a.b itself and every name below it.
bool covers(std::string_view rule, std::string_view name) {
  if (!rule.ends_with(".*")) return rule == name;
  const auto stem = rule.substr(0, rule.size() - 2);
  return name == stem ||
         (name.starts_with(stem) && name.size() > stem.size() && name[stem.size()] == '.');
}

}  // namespace

bool Sandbox::hasSocket(std::string_view socket) const {
  return std::find(sockets.begin(), sockets.end(), socket) != sockets.end();
}

BusAccess Sandbox::sessionBusAccess(std::string_view name) const {
  if (hasSocket("session-bus")) return BusAccess::own;
  BusAccess best = BusAccess::none;
  for (const auto& rule : sessionBus) {
    // std::max relies on BusAccess being declared weakest first; the order of the rules does not
    // matter.
    if (covers(rule.name, name)) best = std::max(best, rule.access);
  }
  return best;
}

bool Sandbox::mayTalkBelow(std::string_view prefix) const {
  if (hasSocket("session-bus")) return true;
  for (const auto& rule : sessionBus) {
    // A rule counts in two ways. For the prefix "org.a.", "org.a.b" lies below it, and "org.*"
    // covers "org.a", the prefix without its final dot, and so the names below it too.
    if (rule.access >= BusAccess::talk &&
        (rule.name.starts_with(prefix) || covers(rule.name, prefix.substr(0, prefix.size() - 1)))) {
      return true;
    }
  }
  return false;
}

std::optional<Sandbox> parseFlatpakInfo(std::string_view text) {
  Sandbox sandbox;
  std::string_view group;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = trim(text.substr(0, end));
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[') {
      // A header without its closing bracket clears the group, so the keys after it are ignored
      // rather than credited to the previous group.
      group = line.back() == ']' ? line.substr(1, line.size() - 2) : std::string_view{};
      continue;
    }
    const auto equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    const auto key = trim(line.substr(0, equals));
    const auto value = trim(line.substr(equals + 1));
    if (group == "Application" && key == "name") {
      sandbox.application = std::string(value);
    } else if (group == "Context" && key == "sockets") {
      sandbox.sockets = listOf(value);
    } else if (group == "Session Bus Policy") {
      sandbox.sessionBus.push_back({std::string(key), accessOf(value)});
    }
  }
  if (sandbox.application.empty()) return std::nullopt;
  return sandbox;
}

std::optional<Sandbox> currentSandbox(const std::filesystem::path& info) {
  std::ifstream in(info, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return parseFlatpakInfo(text.str());
}

}  // namespace tunelark::platform
