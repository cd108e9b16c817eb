// A private headless KWin (kwin_wayland on a virtual output of 1280x720, with Xwayland) for
// tests, run as the unprivileged user nobody on a session bus of its own, and native
// Wayland clients to put on it.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/Run.hpp"

namespace tunelark::test {

class KWin {
 public:
  // Starts the bus and KWin and waits until KWin's scripting answers on the bus.
  KWin();
  // Ends KWin (with its Xwayland) and the bus.
  ~KWin();
  KWin(const KWin&) = delete;
  KWin& operator=(const KWin&) = delete;

  bool started() const { return started_; }
  const std::string& why() const { return why_; }
  // KWin's version as it prints it ("kwin 5.27.5"); empty when it cannot say.
  const std::string& version() const { return version_; }
  // HOME, XDG_RUNTIME_DIR, WAYLAND_DISPLAY and the session bus of this KWin, no DISPLAY.
  Environment environment() const;
  // True when KWin has a script of `plugin` loaded.
  bool scriptLoaded(const std::string& plugin) const;
  // Starts `argv` as nobody on this KWin; its outputs are thrown away.
  std::unique_ptr<Daemon> launch(const std::vector<std::string>& argv) const;

 private:
  bool start();
  TempFolder folder_;
  std::unique_ptr<Child> bus_;
  std::unique_ptr<Daemon> kwin_;
  std::string busAddress_;
  std::string version_;
  std::string why_;
  bool started_ = false;
};

#define TL_REQUIRE_KWIN(kwin)                                                           \
  do {                                                                                  \
    if (!(kwin).started()) {                                                            \
      if (::tunelark::test::onCi()) FAIL() << "no KWin: " << (kwin).why();              \
      GTEST_SKIP() << "no headless KWin (kwin_wayland, dbus-daemon): " << (kwin).why(); \
    }                                                                                   \
  } while (false)

}  // namespace tunelark::test
