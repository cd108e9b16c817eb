// A private headless GNOME Shell for tests, run as the unprivileged user nobody (see
// tests/fixtures/gnome-shell-session.sh), optionally with the project's Shell extension
// installed and enabled, optionally with Xwayland; and GTK windows to put on it.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/Run.hpp"

namespace tunelark::test {

struct GnomeShellOptions {
  bool extension = true;  // install and enable tunelark-helper@tunelark before the start
  bool xwayland = false;  // start Xwayland beside the Wayland display
};

class GnomeShell {
 public:
  // Starts the Shell and waits until it answers (and the extension, when installed, does)
  // with its overview closed, so that a new window gets the focus.
  explicit GnomeShell(GnomeShellOptions options = {});
  // Ends the Shell and its two buses.
  ~GnomeShell();
  GnomeShell(const GnomeShell&) = delete;
  GnomeShell& operator=(const GnomeShell&) = delete;

  bool started() const { return started_; }
  const std::string& why() const { return why_; }
  std::string busAddress() const;
  // The settings a client of this session needs (runtime folder, Wayland display, session
  // bus, XDG_CURRENT_DESKTOP, and the X display when Xwayland runs).
  Environment environment() const;
  // `argv` run as the Shell's user with `env` (environment() when none is given) added.
  std::vector<std::string> asUser(const std::vector<std::string>& argv,
                                  const Environment& env = {}) const;
  // The extension's GetState answer as busctl prints it; empty when it does not answer.
  std::string extensionState() const;
  // True when `name` has an owner on the Shell's session bus.
  bool nameOwned(const std::string& name) const;
  // The window program's copy in the Shell's folder, where its user can read it.
  std::filesystem::path windowScript() const { return folder_.path() / "fullscreen-window.js"; }

 private:
  bool waitUntilReady();
  std::string busctl(const std::vector<std::string>& words) const;
  GnomeShellOptions options_;
  TempFolder folder_;
  std::unique_ptr<Child> shell_;
  std::string xDisplay_;
  std::string xAuthority_;
  std::string why_;
  bool started_ = false;
};

// A GTK 3 window of its own process (tests/fixtures/fullscreen-window.js) in `shell`: a
// native Wayland client, or an X11 one through Xwayland; its app id (WM class) is `appId`, or
// tunelark-test-window when empty.
class ShellWindow {
 public:
  ShellWindow(const GnomeShell& shell, bool x11 = false, const std::string& appId = {});
  ~ShellWindow();
  ShellWindow(const ShellWindow&) = delete;
  ShellWindow& operator=(const ShellWindow&) = delete;

  // True once the window is mapped and, where the extension answers, has the focus.
  bool shown() const { return shown_; }
  pid_t pid() const { return child_->pid(); }
  // Asks for full screen or leaves it; true once the request went out.
  bool fullScreen(bool on);

 private:
  std::unique_ptr<Child> child_;
  bool shown_ = false;
};

// Skips the test (fails it on CI) when the Shell did not start.
#define TL_REQUIRE_GNOME(shell)                                                            \
  do {                                                                                     \
    if (!(shell).started()) {                                                              \
      if (::tunelark::test::onCi()) FAIL() << "no GNOME Shell: " << (shell).why();         \
      GTEST_SKIP() << "no headless GNOME Shell (gnome-shell, as root): " << (shell).why(); \
    }                                                                                      \
  } while (false)

}  // namespace tunelark::test
