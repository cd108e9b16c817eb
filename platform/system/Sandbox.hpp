// The Flatpak sandbox this process may run in: its application id, the sockets it was
// granted and the session bus policy its proxy enforces, as /.flatpak-info states them.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tunelark::platform {

// What a sandbox lets its application do with one bus name, weakest first.
enum class BusAccess { none, see, talk, own };

struct BusRule {
  std::string name;  // a bus name, or a prefix ending in ".*" for it and the names below it
  BusAccess access = BusAccess::none;
};

struct Sandbox {
  std::string application;           // [Application] name=
  std::vector<std::string> sockets;  // [Context] sockets=, e.g. x11, wayland, pulseaudio
  std::vector<BusRule> sessionBus;   // [Session Bus Policy]

  bool hasSocket(std::string_view socket) const;
  // What the bus proxy allows for `name`: the strongest rule that covers it. Everything
  // when the sandbox was given the whole bus (the socket "session-bus").
  BusAccess sessionBusAccess(std::string_view name) const;
  // Whether some name that starts with `prefix` (ending in ".") may be talked to.
  bool mayTalkBelow(std::string_view prefix) const;
};

// The sandbox described by `text`, a /.flatpak-info; none when it names no application.
// Pure.
std::optional<Sandbox> parseFlatpakInfo(std::string_view text);

inline constexpr const char* kFlatpakInfo = "/.flatpak-info";

// The sandbox described by the file at `info`; none when it cannot be read (no sandbox) or
// names no application. Reads the file on every call.
std::optional<Sandbox> currentSandbox(const std::filesystem::path& info = kFlatpakInfo);

}  // namespace tunelark::platform
