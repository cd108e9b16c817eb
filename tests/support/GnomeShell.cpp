/*
 * Runs a throwaway GNOME Shell out of a temporary folder and puts gjs windows on it. The
 * constructor fills the folder, hands it to the unprivileged user, starts the session script as a
 * child and then polls over D-Bus until windows can take the focus. Bus queries and window
 * programs alike go through asUser(), which carries the session's settings on an `env` command
 * line. Failures leave a reason in why_ and started_ false instead of throwing, except for file
 * operations. A ShellWindow talks to its process in single lines over its input and output.
 */
#include "support/GnomeShell.hpp"

#include <signal.h>

#include <fstream>
#include <regex>
#include <thread>

#include "support/Nobody.hpp"
#include "support/XServer.hpp"

namespace tunelark::test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr const char* kUuid = "tunelark-helper@tunelark";

// GNOME Shell 45 took ES modules; the build assembles both forms of the extension.
std::string extensionForm() {
  // Takes the first number followed by a dot: "GNOME Shell 43.9" gives 43 and so "legacy", "GNOME
  // Shell 45.2" gives 45 and so "esm". Output without such a number also ends in "legacy".
  const auto version = runToEnd({"gnome-shell", "--version"});
  std::smatch major;
  if (std::regex_search(version.out, major, std::regex(R"((\d+)\.)")) &&
      std::stoi(major[1]) >= 45) {
    return "esm";
  }
  return "legacy";
}

// A missing or empty file gives an empty word, which the destructor takes as "no such bus".
std::string readWord(const fs::path& file) {
  std::ifstream in(file);
  std::string word;
  in >> word;
  return word;
}

}  // namespace

GnomeShell::GnomeShell(GnomeShellOptions options) : options_(options) {
  // A client that dies under the test must fail it, not end the test process on a write.
  signal(SIGPIPE, SIG_IGN);
  // Checked before anything is set up: on this return shell_ stays null, which the destructor
  // allows for.
  if (runToEnd({"gnome-shell", "--version"}).status != 0) {
    why_ = "gnome-shell cannot be run";
    return;
  }
  const auto& root = folder_.path();
  for (const char* sub :
       {"home", "runtime", "data/gnome-shell/extensions", "config/glib-2.0/settings", "cache"}) {
    fs::create_directories(root / sub);
  }
  // The XDG rules want a runtime folder that its owner alone can enter.
  fs::permissions(root / "runtime", fs::perms::owner_all, fs::perm_options::replace);
  if (options_.extension) {
    // The Shell accepts an extension only from a folder named after its UUID.
    fs::copy(kBuildDir / "desktop" / "gnome-shell" / extensionForm() / kUuid,
             root / "data" / "gnome-shell" / "extensions" / kUuid, fs::copy_options::recursive);
    // The stream is a temporary, closed at the end of the statement, so the file is complete
    // before the Shell starts.
    std::ofstream(root / "config" / "glib-2.0" / "settings" / "keyfile")
        << "[org/gnome/shell]\nenabled-extensions=['" << kUuid << "']\n";
  }
  // The Shell's user may not reach the source tree.
  fs::copy_file(kSourceDir / "tests" / "fixtures" / "fullscreen-window.js", windowScript());
  giveToNobody(root);
  shareX11SocketFolder();
  // Others may pass through the folder to a path they know, but cannot list it.
  fs::permissions(root, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec,
                  fs::perm_options::replace);

  // The separate mount namespace keeps mounts made by the session script away from the rest of the
  // machine.
  std::vector<std::string> argv{
      "unshare",
      "-m",
      "--",
      "sh",
      (kSourceDir / "tests" / "fixtures" / "gnome-shell-session.sh").string(),
      root.string(),
      "--headless",
      "--wayland",
      "--virtual-monitor",
      "1280x720"};
  if (!options_.xwayland) argv.push_back("--no-x11");
  shell_ = std::make_unique<Child>(argv);
  started_ = waitUntilReady();
  // The reason from waitUntilReady() comes first, then at most 2000 bytes of the session's error
  // output.
  if (!started_) why_ += (why_.empty() ? "" : "; ") + shell_->drainErr().substr(0, 2000);
}

GnomeShell::~GnomeShell() {
  if (shell_) {
    shell_->signal(SIGTERM);
    if (!shell_->wait(5s)) shell_->signal(SIGKILL);
    shell_->wait(5s);
  }
  // The buses are not held as children here, so they are found by the pid files in the folder, and
  // only after the Shell has had its time to end.
  for (const char* bus : {"session.pid", "system.pid"}) {
    const auto pid = readWord(folder_.path() / bus);
    if (!pid.empty()) kill(std::stoi(pid), SIGTERM);
  }
}

std::string GnomeShell::busAddress() const {
  return "unix:path=" + (folder_.path() / "session-bus").string();
}

Environment GnomeShell::environment() const {
  Environment env{
      {"HOME", (folder_.path() / "home").string()},
      {"XDG_RUNTIME_DIR", (folder_.path() / "runtime").string()},
      {"WAYLAND_DISPLAY", "wayland-0"},
      {"DBUS_SESSION_BUS_ADDRESS", busAddress()},
      {"XDG_CURRENT_DESKTOP", "GNOME"},
      {"DISPLAY", std::nullopt},
      {"NO_AT_BRIDGE", "1"},
  };
  // Empty until waitUntilReady() has found Xwayland, so the queries made while starting run
  // without DISPLAY.
  if (!xDisplay_.empty()) {
    env["DISPLAY"] = xDisplay_;
    env["XAUTHORITY"] = xAuthority_;
  }
  return env;
}

// The settings travel as arguments of `env`, so they are applied on the far side of the change of
// user. For DISPLAY unset and HOME=/x the result ends in `env -u DISPLAY HOME=/x` and then argv.
// An empty `env` means environment(), so it cannot be used to ask for no settings.
std::vector<std::string> GnomeShell::asUser(const std::vector<std::string>& argv,
                                            const Environment& env) const {
  auto full = asNobody({"env"});
  const auto& settings = env.empty() ? environment() : env;
  // Removals need a pass of their own: `env` stops reading options at the first NAME=value, and a
  // later -u would be taken for the program.
  for (const auto& [name, value] : settings) {
    if (!value) full.insert(full.end(), {"-u", name});
  }
  for (const auto& [name, value] : settings) {
    if (value) full.push_back(name + "=" + *value);
  }
  full.insert(full.end(), argv.begin(), argv.end());
  return full;
}

// Failure and empty output look the same; the callers treat an empty string as "no answer yet".
std::string GnomeShell::busctl(const std::vector<std::string>& words) const {
  std::vector<std::string> argv{"busctl", "--user"};
  argv.insert(argv.end(), words.begin(), words.end());
  const auto done = runToEnd(asUser(argv));
  return done.status == 0 ? done.out : std::string();
}

std::string GnomeShell::extensionState() const {
  return busctl({"call", "org.tunelark.Desktop", "/org/tunelark/Desktop", "org.tunelark.Desktop1",
                 "GetState"});
}

// busctl prints the type before the value, hence the whole-line comparison; a failed call counts
// as not owned.
bool GnomeShell::nameOwned(const std::string& name) const {
  return busctl({"call", "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                 "NameHasOwner", "s", name}) == "b true\n";
}

bool GnomeShell::waitUntilReady() {
  const auto overview = [&] {
    return busctl({"get-property", "org.gnome.Shell", "/org/gnome/Shell", "org.gnome.Shell",
                   "OverviewActive"});
  };
  const auto alive = [&] { return !shell_->wait(0ms); };
  // Ends early when the Shell dies, rather than sitting out the 60 seconds; the second alive()
  // tells that case from an answer.
  if (!waitFor([&] { return !alive() || !overview().empty(); }, 60s) || !alive()) {
    why_ = "the Shell never answered on its bus";
    return false;
  }
  if (options_.extension && !waitFor([&] { return !extensionState().empty(); }, 20s)) {
    why_ = "the extension never answered";
    return false;
  }
  // The Shell opens its overview once started up; a window mapped under it gets no focus.
  waitFor([&] { return overview() == "b true\n"; }, 10s);
  // Sent even if the overview was never seen open, since the wait before it has its result
  // ignored; the check below decides.
  busctl({"set-property", "org.gnome.Shell", "/org/gnome/Shell", "org.gnome.Shell",
          "OverviewActive", "b", "false"});
  if (!waitFor([&] { return overview() == "b false\n"; }, 10s)) {
    why_ = "the overview stayed open";
    return false;
  }
  // The property turns at the start of the closing animation; a window mapped during it may
  // stay without the focus.
  std::this_thread::sleep_for(1s);
  if (options_.xwayland) {
    // The display number and authority file are known only from Xwayland's command line, so they
    // are read from /proc. Arguments there end in NUL: "Xwayland\0:1\0-auth\0/a\0" gives display
    // ":1" and authority "/a". The wait wants both, but only a missing display is a failure.
    waitFor(
        [&] {
          for (const auto pid : childrenOf(shell_->pid())) {
            std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline");
            const std::string line((std::istreambuf_iterator<char>(in)), {});
            if (line.find("Xwayland") == std::string::npos) continue;
            std::vector<std::string> words;
            std::string word;
            for (char c : line) {
              if (c == '\0') {
                words.push_back(word);
                word.clear();
              } else {
                word += c;
              }
            }
            for (std::size_t i = 0; i < words.size(); ++i) {
              if (words[i].starts_with(":")) xDisplay_ = words[i];
              if (words[i] == "-auth" && i + 1 < words.size()) xAuthority_ = words[i + 1];
            }
          }
          return !xDisplay_.empty() && !xAuthority_.empty();
        },
        10s);
    if (xDisplay_.empty()) {
      why_ = "Xwayland did not start";
      return false;
    }
  }
  return true;
}

ShellWindow::ShellWindow(const GnomeShell& shell, bool x11, const std::string& appId) {
  // This inner `env` adds GDK_BACKEND on top of the session settings that asUser() puts in front.
  std::vector<std::string> argv{"env", std::string("GDK_BACKEND=") + (x11 ? "x11" : "wayland"),
                                "gjs", shell.windowScript().string()};
  if (!appId.empty()) argv.push_back(appId);
  child_ = std::make_unique<Child>(shell.asUser(argv));
  const auto lines = child_->readLines(1, 20s);
  shown_ = !lines.empty() && lines[0] == "shown";
  // With the extension the test can see the focus arrive; it comes a little after the map.
  if (shown_ && !shell.extensionState().empty()) {
    // The closing blank keeps pid 123 from matching a state that names 1234.
    const std::string focused = "true " + std::to_string(child_->pid()) + " ";
    shown_ = waitFor([&] { return shell.extensionState().find(focused) != std::string::npos; }, 5s);
  }
}

ShellWindow::~ShellWindow() {
  // The write may meet a window that has already died; SIGPIPE is ignored since the GnomeShell was
  // built.
  child_->write("quit\n");
}

bool ShellWindow::fullScreen(bool on) {
  child_->write(on ? "full\n" : "normal\n");
  // Each command takes one reply line, so the next call does not read an old answer. No line
  // within 5 seconds, or one other than "ok", gives false.
  const auto lines = child_->readLines(1, 5s);
  return !lines.empty() && lines[0] == "ok";
}

}  // namespace tunelark::test
