// A private headless sway for tests, with Xwayland, run as the unprivileged user "nobody"
// (sway refuses root, and Xwayland refuses clients of another user): its runtime folder,
// swaymsg to script it, and the environment for clients and the helper under test.
#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/Nobody.hpp"
#include "support/Run.hpp"

namespace tunelark::test {

class Sway {
 public:
  // Starts sway with one output HEADLESS-1 of 1280x720 at 0,0.
  Sway();
  ~Sway();
  Sway(const Sway&) = delete;
  Sway& operator=(const Sway&) = delete;

  // False when sway could not be started; why() says what failed.
  bool started() const { return started_; }
  const std::string& why() const { return why_; }
  // The runtime folder (owned by nobody), the Wayland display's socket name in it.
  const std::filesystem::path& runtime() const { return runtime_.path(); }
  const std::string& waylandDisplay() const { return waylandDisplay_; }
  // XDG_RUNTIME_DIR, WAYLAND_DISPLAY and SWAYSOCK of this sway, no DISPLAY.
  Environment environment() const;

  // Runs swaymsg with `words`; true when it exits with 0.
  bool message(const std::vector<std::string>& words) const;
  // swaymsg's output for `words` (empty when it failed).
  std::string ask(const std::vector<std::string>& words) const;
  // Starts `command` through sway (exec), so it gets sway's DISPLAY for Xwayland, and waits
  // until a window whose app_id or class is `appId` is focused (sway does not focus a new
  // window behind a full-screen one).
  bool launch(const std::string& command, const std::string& appId) const;
  // The end of what sway and its clients wrote, to say why a launch failed.
  std::string logTail() const;
  // The process id of the focused window, 0 when none.
  int focusedPid() const;
  // Ends every client that launch() started (SIGKILL: some ignore a polite close while
  // full screen) and waits until sway has no window left.
  void closeClients();

  // Ends sway as a crash would (SIGKILL, with the processes it forked for Xwayland): its
  // clients lose their display.
  void kill();
  // Starts a sway again with the same runtime folder.
  bool restart();

 private:
  bool start();
  // sway and every client it starts write to sway's pipes; a full pipe would stop sway, so a
  // thread empties them while it runs, keeping the end of the log for why().
  void startDraining();
  void stopDraining();
  TempFolder runtime_;
  std::filesystem::path config_;
  std::unique_ptr<Child> sway_;
  std::string waylandDisplay_;
  std::string socket_;
  mutable std::vector<int> clients_;
  std::thread drainer_;
  std::atomic<bool> draining_{false};
  mutable std::mutex logMutex_;
  mutable std::string log_;  // sway's output and the tests' own notes, under logMutex_
  std::string why_;
  bool started_ = false;
};

#define TL_REQUIRE_SWAY(sway)                                                \
  do {                                                                       \
    if (!(sway).started()) {                                                 \
      if (::tunelark::test::onCi()) FAIL() << "no sway: " << (sway).why();   \
      GTEST_SKIP() << "no headless sway (sway, Xwayland): " << (sway).why(); \
    }                                                                        \
  } while (false)

}  // namespace tunelark::test
