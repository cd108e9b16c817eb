/*
 * Starts Xvfb and, if asked, openbox as child processes, and opens plain xcb windows on that
 * display. The constructor and restart() bring the server up first, since its output supplies the
 * display name that the window manager, the tools and the windows connect to. Readiness is found
 * by polling root window properties through waitFor(), each time over a fresh connection. The
 * window manager counts as ready only after it has activated a probe TestWindow. A TestWindow
 * keeps a connection of its own, separate from those used for polling.
 */
#include "support/XServer.hpp"

#include <signal.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cstdio>
#include <thread>

#include "platform/desktop/xcb/Connection.hpp"

namespace tunelark::test {

namespace {

using namespace std::chrono_literals;

// Reads one 32-bit window id from a root property. A missing property, or one of another type than
// WINDOW, comes back with no value bytes, so the length test turns both into 0, as it does a
// failed request.
std::uint32_t rootProperty(xcb_connection_t* c, xcb_window_t root, const std::string& name) {
  auto atom = platform::xcb::take(c, xcb_intern_atom_reply,
                                  xcb_intern_atom(c, 0, std::uint16_t(name.size()), name.c_str()));
  if (!atom) return 0;
  auto reply = platform::xcb::take(c, xcb_get_property_reply,
                                   xcb_get_property(c, 0, root, atom->atom, XCB_ATOM_WINDOW, 0, 1));
  if (!reply || xcb_get_property_value_length(reply.get()) < 4) return 0;
  return *static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get()));
}

std::uint32_t rootPropertyOf(const std::string& display, const std::string& name) {
  std::string why;
  // Connects anew for each query, so a poll neither needs a window of its own nor trips over a
  // connection that an earlier server left broken.
  auto connection = platform::xcb::Connection::open(display, why);
  if (!connection) return 0;
  return rootProperty(connection->get(), connection->root(), name);
}

}  // namespace

// Tests the condition before the clock, so it runs at least once even with a limit of zero, and
// once more after a sleep that crosses the deadline. The limit does not interrupt a slow
// condition, so the call can last longer than that.
bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (condition()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
}

std::uint32_t activeWindowOf(const std::string& display) {
  return rootPropertyOf(display, "_NET_ACTIVE_WINDOW");
}

XServer::XServer(XServerOptions options) : options_(options) {
  // A server that dies under a client must not take the test process with it.
  signal(SIGPIPE, SIG_IGN);
  started_ = startServer({}) && startWindowManager();
}

XServer::~XServer() {
  // The window manager goes first, while its display still exists; kill() uses the opposite order,
  // so that openbox sees the server vanish.
  for (auto* child : {windowManager_.get(), server_.get()}) {
    if (child == nullptr) continue;
    child->signal(SIGTERM);
    if (!child->wait(3s)) child->signal(SIGKILL);
  }
}

// An empty request lets Xvfb choose a free display; restart() passes the old name, such as ":5",
// to get the same one again. Either way display_ is taken from what the server prints.
bool XServer::startServer(const std::string& requested) {
  std::vector<std::string> argv{"Xvfb"};
  if (!requested.empty()) argv.push_back(requested);
  const std::string screen =
      std::to_string(options_.width) + "x" + std::to_string(options_.height) + "x24";
  // -displayfd 1 makes Xvfb write its number to standard output, where readLines() below picks it
  // up. -noreset keeps the server from resetting when its last client leaves, which would wipe
  // root properties and the monitors set up here.
  argv.insert(argv.end(),
              {"-displayfd", "1", "-noreset", "-nolisten", "tcp", "-screen", "0", screen});
  try {
    server_ = std::make_unique<Child>(argv);
  } catch (const std::exception& error) {
    why_ = error.what();
    return false;
  }
  // Xvfb writes its display number once it accepts connections.
  const auto lines = server_->readLines(1, 10s);
  if (lines.empty() || lines[0].empty()) {
    why_ = "Xvfb did not start: " + server_->drainErr();
    server_.reset();
    return false;
  }
  display_ = ":" + lines[0];
  if (options_.twoMonitors) {
    // With the default 1280x800, half is 640, so LEFT becomes 640/169x800/212+0+0 and RIGHT starts
    // at +640+0. xrandr reads the numbers after the slashes as millimetres, and the star marks the
    // primary monitor.
    const std::string half = std::to_string(options_.width / 2);
    const std::string size = half + "/169x" + std::to_string(options_.height) + "/212";
    if (!run({"xrandr", "--setmonitor", "LEFT", size + "+0+0", "screen"}) ||
        !run({"xrandr", "--setmonitor", "*RIGHT", size + "+" + half + "+0", "none"})) {
      why_ = "xrandr --setmonitor failed";
      return false;
    }
  }
  return true;
}

bool XServer::startWindowManager() {
  if (!options_.windowManager) return true;
  try {
    windowManager_ = std::make_unique<Child>(std::vector<std::string>{"openbox"}, environment());
  } catch (const std::exception& error) {
    why_ = error.what();
    return false;
  }
  // This property only shows that a window manager has claimed the screen, which is why the probe
  // follows.
  if (!waitFor([&] { return rootPropertyOf(display_, "_NET_SUPPORTING_WM_CHECK") != 0; }, 10s)) {
    why_ = "openbox did not start: " + windowManager_->drainErr();
    return false;
  }
  // openbox claims the screen before it is done starting, and a window mapped in between
  // may never be managed. It is ready once it has managed a window of ours; the probe
  // window is mapped again now and then until it is.
  TestWindow probe(*this, "tunelark-probe");
  const auto managed = [&] { return activeWindowOf(display_) == probe.id(); };
  // Forty rounds of 250 ms give openbox about 10 s. The probe closes when this method returns, so
  // it is gone before a test opens windows.
  for (int round = 0; round < 40; ++round) {
    if (waitFor(managed, 250ms)) return true;
    probe.remap();
  }
  why_ = "openbox never managed a window";
  return false;
}

bool XServer::run(const std::vector<std::string>& argv) const {
  try {
    return runToEnd(argv, {}, environment()).status == 0;
  } catch (const std::exception&) {
    return false;
  }
}

void XServer::kill() {
  for (auto* child : {server_.get(), windowManager_.get()}) {
    if (child == nullptr) continue;
    child->signal(SIGTERM);
    child->wait(3s);
  }
  windowManager_.reset();
  server_.reset();
}

bool XServer::restart() {
  kill();
  started_ = startServer(display_) && startWindowManager();
  return started_;
}

// On a failed connection connection_ stays null, which ok() reports and the other methods check.
// xcb_connect returns an object even then, and it must still be disconnected.
TestWindow::TestWindow(const XServer& server, const std::string& className, int width, int height) {
  xcb_connection_t* c = xcb_connect(server.display().c_str(), nullptr);
  if (xcb_connection_has_error(c) != 0) {
    xcb_disconnect(c);
    return;
  }
  connection_ = c;
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  window_ = xcb_generate_id(c);
  xcb_create_window(c, XCB_COPY_FROM_PARENT, window_, screen->root, 10, 10, std::uint16_t(width),
                    std::uint16_t(height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0,
                    nullptr);
  // WM_CLASS holds two strings, instance and class, each ended by a zero byte. The length must
  // count both zeros: class "abc" gives 13 + 1 + 3 + 1 = 18 bytes.
  const std::string wmClass = std::string("tunelark-test") + '\0' + className + '\0';
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, window_, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                      std::uint32_t(wmClass.size()), wmClass.data());
  // Input and initial-state hints: the window takes focus and starts normal, so the window
  // manager activates it.
  const std::uint32_t hints[9] = {1 | 2, 1, 1, 0, 0, 0, 0, 0, 0};
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, window_, XCB_ATOM_WM_HINTS, XCB_ATOM_WM_HINTS, 32,
                      9, hints);
  const char pidName[] = "_NET_WM_PID";
  auto atom = platform::xcb::take(c, xcb_intern_atom_reply,
                                  xcb_intern_atom(c, 0, sizeof pidName - 1, pidName));
  if (atom) {
    const std::uint32_t pid = std::uint32_t(getpid());
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window_, atom->atom, XCB_ATOM_CARDINAL, 32, 1,
                        &pid);
  }
  xcb_map_window(c, window_);
  xcb_flush(c);
}

void TestWindow::remap() {
  if (connection_ == nullptr) return;
  xcb_unmap_window(connection_, window_);
  xcb_map_window(connection_, window_);
  xcb_flush(connection_);
}

// Returns true once the request has been written to the connection, not once the window has
// changed, so a caller has to wait for the effect separately.
bool TestWindow::setFullScreen(bool on) {
  if (connection_ == nullptr) return false;
  xcb_connection_t* c = connection_;
  const auto intern = [c](const std::string& name) -> xcb_atom_t {
    auto atom = platform::xcb::take(
        c, xcb_intern_atom_reply, xcb_intern_atom(c, 0, std::uint16_t(name.size()), name.c_str()));
    return atom ? atom->atom : xcb_atom_t{XCB_ATOM_NONE};
  };
  const xcb_atom_t state = intern("_NET_WM_STATE");
  const xcb_atom_t fullScreen = intern("_NET_WM_STATE_FULLSCREEN");
  if (state == XCB_ATOM_NONE || fullScreen == XCB_ATOM_NONE) return false;
  xcb_client_message_event_t event{};
  event.response_type = XCB_CLIENT_MESSAGE;
  event.format = 32;
  event.window = window_;
  event.type = state;
  // Remove 0 or add 1; the state; no second state; source: an application.
  event.data.data32[0] = on ? 1u : 0u;
  event.data.data32[1] = fullScreen;
  event.data.data32[3] = 1;
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
  // EWMH wants state requests for a mapped window sent to the root with these two masks, because
  // the window manager listens there.
  xcb_send_event(c, 0, root,
                 XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                 reinterpret_cast<const char*>(&event));
  return xcb_flush(c) > 0;
}

TestWindow::~TestWindow() {
  if (connection_ != nullptr) xcb_disconnect(connection_);
}

std::string TestWindow::idText() const {
  char text[16];
  // Ten characters and the ending zero fit in 16 bytes; id 2097153 gives 0x00200001.
  std::snprintf(text, sizeof text, "0x%08x", window_);
  return text;
}

}  // namespace tunelark::test
