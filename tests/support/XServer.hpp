// A private X server for tests: Xvfb on a free display number with openbox as the EWMH
// window manager, the tools that script it (wmctrl, xrandr), and plain windows to put on it.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/Run.hpp"

struct xcb_connection_t;

namespace tunelark::test {

struct XServerOptions {
  int width = 1280;
  int height = 800;
  // Two monitors side by side, LEFT and RIGHT, each half the width, RIGHT primary. Made
  // before the window manager starts, so that it places full-screen windows on them.
  bool twoMonitors = false;
  // Start openbox; without it there is no EWMH window manager.
  bool windowManager = true;
};

class XServer {
 public:
  explicit XServer(XServerOptions options = {});
  // Stops the window manager and the server (SIGTERM, so the lock file goes too).
  ~XServer();
  XServer(const XServer&) = delete;
  XServer& operator=(const XServer&) = delete;

  // False when Xvfb or openbox could not be started; why() says what failed.
  bool started() const { return started_; }
  const std::string& why() const { return why_; }
  // ":N"
  const std::string& display() const { return display_; }
  Environment environment() const { return {{"DISPLAY", display_}}; }

  // Runs a tool (wmctrl, xrandr, ...) against this server; true when it exits with 0.
  bool run(const std::vector<std::string>& argv) const;

  // Ends the server and its window manager, as a crash would.
  void kill();
  // Starts a server and window manager again on the same display number.
  bool restart();

 private:
  bool startServer(const std::string& requested);
  bool startWindowManager();
  XServerOptions options_;
  std::unique_ptr<Child> server_;
  std::unique_ptr<Child> windowManager_;
  std::string display_;
  std::string why_;
  bool started_ = false;
};

// A plain top-level window of this process with WM_CLASS and, unless told otherwise,
// _NET_WM_PID, mapped on creation. Closed when dropped.
class TestWindow {
 public:
  TestWindow(const XServer& server, const std::string& className, int width = 300,
             int height = 200);
  ~TestWindow();
  TestWindow(const TestWindow&) = delete;
  TestWindow& operator=(const TestWindow&) = delete;

  bool ok() const { return connection_ != nullptr; }
  // Unmaps and maps the window again.
  void remap();
  // Asks the window manager to put the window in full screen or take it out (the EWMH
  // _NET_WM_STATE request, as wmctrl sends it); false when the request could not be sent.
  bool setFullScreen(bool on);
  std::uint32_t id() const { return window_; }
  // The id as wmctrl -i takes it.
  std::string idText() const;

 private:
  ::xcb_connection_t* connection_ = nullptr;
  std::uint32_t window_ = 0;
};

// Polls `condition` every few milliseconds until it holds or `limit` has passed.
bool waitFor(const std::function<bool()>& condition,
             std::chrono::milliseconds limit = std::chrono::seconds(5));

// The window named by _NET_ACTIVE_WINDOW on `display`, 0 when none.
std::uint32_t activeWindowOf(const std::string& display);

// Skips the test (fails it on CI) when the server did not start.
#define TL_REQUIRE_X(server)                                                     \
  do {                                                                           \
    if (!(server).started()) {                                                   \
      if (::tunelark::test::onCi()) FAIL() << "no X server: " << (server).why(); \
      GTEST_SKIP() << "no X server (Xvfb and openbox): " << (server).why();      \
    }                                                                            \
  } while (false)

}  // namespace tunelark::test
