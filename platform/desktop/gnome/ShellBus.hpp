// One connection to the session bus (libdbus), for talking to the project's GNOME Shell
// extension (bus name org.tunelark.Desktop, object /org/tunelark/Desktop, interface
// org.tunelark.Desktop1). Not shared between threads without the owner's lock.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/desktop/Desktop.hpp"

namespace tunelark::platform::detail {
class BusConnection;
}

namespace tunelark::platform::gnome {

inline constexpr const char* kExtensionName = "org.tunelark.Desktop";

// The focused window as the Shell sees it, in the Shell's stage coordinates.
struct ShellWindow {
  std::int32_t pid = 0;        // 0 when the Shell does not know it
  std::string wmClass;         // the app id of a Wayland client, the WM_CLASS class of an X11 one
  std::string sandboxedAppId;  // a sandboxed (Flatpak) application's id; empty for others
  bool fullScreen = false;
  bool above = false;
  std::uint32_t type = 0;  // Meta.WindowType
  Rect frame;
};

struct ShellState {
  std::optional<ShellWindow> focused;
  std::vector<Rect> monitors;  // in the Shell's order
  std::int32_t primary = -1;   // index into monitors, -1 when none
};

// Meta.WindowType values that place a window off the normal layer.
inline constexpr std::uint32_t kMetaDesktop = 1;
inline constexpr std::uint32_t kMetaDock = 2;
inline constexpr std::uint32_t kMetaSplash = 8;
inline constexpr std::uint32_t kMetaNotification = 12;

// How a call to the extension ended.
enum class Answer { state, absent, failed };

class ShellBus {
 public:
  // Connects to the session bus ($DBUS_SESSION_BUS_ADDRESS, else the runtime folder's bus).
  // Null when there is none; `why` then holds the reason.
  static std::shared_ptr<ShellBus> open(std::string& why);
  ~ShellBus();
  ShellBus(const ShellBus&) = delete;
  ShellBus& operator=(const ShellBus&) = delete;

  // Asks the extension for its state, waiting at most `limit`. `absent` when nobody owns its
  // name; `failed` for any other error (a timeout, a malformed answer, a broken bus).
  Answer state(std::chrono::milliseconds limit, ShellState& into);
  // True when `name` has an owner on the bus; false when not or when the bus cannot say.
  bool hasOwner(const std::string& name, std::chrono::milliseconds limit);

  // Subscribes to the extension's Changed signal and to its name's owner changes. After it,
  // process() tells whether any of them arrived. False when the bus refused.
  bool listen();
  // Handles every waiting message without blocking; true when one of the subscribed signals
  // was among them.
  bool process();
  // After a process() that gave true: the state the last of those signals carried (the
  // extension sends its state with Changed); none when that one carried none (an older
  // extension's Changed, a new owner of the name), and then the extension must be asked.
  const std::optional<ShellState>& carried() const { return heard_.carried; }

  // What the signal filter found during process().
  struct Heard {
    bool seen = false;
    std::optional<ShellState> carried;
  };
  // The descriptor to watch for readability while listening.
  int fd() const;
  // True once the bus has gone or the stream broke; such a connection stays broken.
  bool broken() const;

 private:
  ShellBus() = default;
  std::unique_ptr<detail::BusConnection> bus_;
  bool listening_ = false;
  Heard heard_;
};

}  // namespace tunelark::platform::gnome
