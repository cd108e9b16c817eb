// One connection to the session bus (libdbus) for talking to KWin's scripting
// (org.kde.KWin, /Scripting) and for receiving what the project's KWin script reports to
// the object this connection exports (/org/tunelark/KWinReport). Not shared between threads
// without the owner's lock.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace tunelark::platform::detail {
class BusConnection;
}

namespace tunelark::platform::kwin {

inline constexpr const char* kKWinName = "org.kde.KWin";

class KWinBus {
 public:
  // Connects to the session bus ($DBUS_SESSION_BUS_ADDRESS, else the runtime folder's bus)
  // and exports the report object. Null when there is none.
  static std::unique_ptr<KWinBus> open();
  ~KWinBus();
  KWinBus(const KWinBus&) = delete;
  KWinBus& operator=(const KWinBus&) = delete;

  // True when KWin owns its name and offers its scripting object; remembers KWin's unique
  // name, the only sender whose reports are taken.
  bool findScripting(std::chrono::milliseconds limit);
  // Unloads a script of `plugin` loaded before (by an earlier connection), loads the script at
  // `file` under that name and runs it. False when KWin refused any step.
  bool runScript(const std::string& file, const std::string& plugin,
                 std::chrono::milliseconds limit);
  // Unloads the script of `plugin`; no answer is awaited.
  void unloadScript(const std::string& plugin);

  // This connection's unique name, for the script to call back.
  std::string uniqueName() const;
  // Handles every waiting message without blocking; true when a report arrived.
  bool process();
  // Waits at most `limit` for a message and handles it; true when a report arrived.
  bool wait(std::chrono::milliseconds limit);
  // The last report's text (JSON), none before the first.
  const std::optional<std::string>& lastReport() const { return report_; }
  // True when KWin's name changed owner since the scripting object was found.
  bool kwinLost() const { return kwinLost_; }
  // The descriptor to watch for readability.
  int fd() const;
  // True once the bus has gone or the stream broke; such a connection stays broken.
  bool broken() const;

 private:
  KWinBus() = default;
  std::unique_ptr<detail::BusConnection> bus_;
  std::string kwinOwner_;
  std::optional<std::string> report_;
  bool arrived_ = false;
  bool kwinLost_ = false;
};

}  // namespace tunelark::platform::kwin
