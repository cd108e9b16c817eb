/*
 * Brings up a D-Bus session bus and then a headless KWin on it, both as the unprivileged user and
 * both inside one temporary folder. start() works strictly in order, since KWin needs the bus
 * address and clients need KWin's socket; the first step to fail stores its reason in why_. Later
 * queries and launched clients share the settings from environment(). Teardown runs the other way,
 * KWin before its bus.
 */
#include "support/KWin.hpp"

#include <signal.h>

#include <fstream>
#include <thread>

#include "support/Nobody.hpp"
#include "support/XServer.hpp"

namespace tunelark::test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr const char* kSocket = "kwin-test";

// Keeps the end of the log, where the last messages are: of 5000 bytes, the final 2000. A missing
// file gives an empty string.
std::string tail(const fs::path& file) {
  std::ifstream in(file);
  const std::string text((std::istreambuf_iterator<char>(in)), {});
  return text.size() > 2000 ? text.substr(text.size() - 2000) : text;
}

}  // namespace

// Exceptions, such as those from the file operations, become a reason in why_, so a test can skip
// instead of crashing. The log is added only if KWin was launched.
KWin::KWin() {
  try {
    started_ = start();
  } catch (const std::exception& error) {
    why_ = error.what();
  }
  if (!started_ && kwin_) why_ += "; log: " + tail(folder_.path() / "kwin.log");
}

KWin::~KWin() {
  if (kwin_) {
    // KWin runs in a session of its own (setsid): its Xwayland goes with it.
    ::kill(-kwin_->pid(), SIGTERM);
    // Gives the process group up to 3 seconds to end. The SIGKILL after it goes to the whole group
    // in any case, for members that outlive KWin itself.
    for (int i = 0; i < 30 && kwin_->running(); ++i) std::this_thread::sleep_for(100ms);
    ::kill(-kwin_->pid(), SIGKILL);
    kwin_->kill();
  }
  if (bus_) {
    bus_->signal(SIGTERM);
    if (!bus_->wait(3s)) bus_->signal(SIGKILL);
  }
}

bool KWin::start() {
  const auto& root = folder_.path();
  for (const char* sub : {"home", "runtime", "bin"}) fs::create_directories(root / sub);
  fs::permissions(root / "runtime", fs::perms::owner_all, fs::perm_options::replace);
  // Debian gives kwin_wayland a file capability that a container cannot grant; a plain copy
  // has none. KWin knows itself by the end of its file name.
  const auto binary = root / "bin" / "kwin_wayland";
  std::error_code error;
  // The error code form lets a machine without KWin be reported as a plain reason.
  fs::copy_file("/usr/bin/kwin_wayland", binary, error);
  if (error) {
    why_ = "no /usr/bin/kwin_wayland: " + error.message();
    return false;
  }
  giveToNobody(root);
  shareX11SocketFolder();
  fs::permissions(root, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec,
                  fs::perm_options::replace);
  version_ = runToEnd(asNobody({binary.string(), "--version"})).out;
  while (!version_.empty() && version_.back() == '\n') version_.pop_back();

  bus_ = std::make_unique<Child>(
      asNobody({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1",
                "--address=unix:path=" + (root / "bus").string()}));
  // The daemon prints its address on descriptor 1, so this line gives both the address and the
  // sign that it is up.
  const auto lines = bus_->readLines(1, 5s);
  if (lines.empty() || lines[0].empty()) {
    why_ = "dbus-daemon did not start: " + bus_->drainErr();
    return false;
  }
  // Must be set before environment() is called below, which hands it on to KWin and busctl.
  busAddress_ = lines[0];

  auto env = environment();
  // environment() is meant for clients and names the socket that KWin has yet to create, so KWin
  // itself must not be given it.
  env["WAYLAND_DISPLAY"] = std::nullopt;
  kwin_ = std::make_unique<Daemon>(
      asNobody({"setsid", binary.string(), "--virtual", "--xwayland", "--socket", kSocket,
                "--width", "1280", "--height", "720", "--no-lockscreen", "--no-global-shortcuts"}),
      env, root / "kwin.log");
  const auto scripting = [&] {
    return runToEnd(asNobody({"busctl", "--user", "introspect", "org.kde.KWin", "/Scripting"}), {},
                    environment())
               .status == 0;
  };
  // Stops waiting as soon as KWin exits; the second running() makes that a failure.
  if (!waitFor([&] { return !kwin_->running() || scripting(); }, 30s) || !kwin_->running()) {
    why_ = "KWin's scripting never answered on its bus";
    return false;
  }
  // An answer on the bus does not show that the Wayland socket exists, and clients connect through
  // that.
  if (!waitFor([&] { return fs::exists(root / "runtime" / kSocket); }, 10s)) {
    why_ = "KWin made no Wayland socket";
    return false;
  }
  return true;
}

Environment KWin::environment() const {
  return Environment{
      {"HOME", (folder_.path() / "home").string()},
      {"XDG_RUNTIME_DIR", (folder_.path() / "runtime").string()},
      {"WAYLAND_DISPLAY", kSocket},
      {"DBUS_SESSION_BUS_ADDRESS", busAddress_},
      {"DISPLAY", std::nullopt},
      {"XDG_CURRENT_DESKTOP", "KDE"},
  };
}

bool KWin::scriptLoaded(const std::string& plugin) const {
  const auto answer = runToEnd(asNobody({"busctl", "--user", "call", "org.kde.KWin", "/Scripting",
                                         "org.kde.kwin.Scripting", "isScriptLoaded", "s", plugin}),
                               {}, environment());
  // A failed call and a script that is not loaded both give false.
  return answer.status == 0 && answer.out == "b true\n";
}

std::unique_ptr<Daemon> KWin::launch(const std::vector<std::string>& argv) const {
  // The clients of one KWin are all given the same log file; the caller owns the returned process.
  return std::make_unique<Daemon>(asNobody(argv), environment(), folder_.path() / "clients.log");
}

}  // namespace tunelark::test
