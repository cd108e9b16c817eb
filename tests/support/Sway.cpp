/*
 * Runs a headless sway as a child process under the user nobody and scripts it through the swaymsg
 * tool. The constructor writes the config and calls start(), which launches the process, sets a
 * drainer thread on its pipes and polls the runtime folder until the sockets exist and sway
 * answers. The names found there feed environment(), which the swaymsg calls depend on. Window
 * queries fetch the tree as text and hand it to parseSwayTree. The drainer uses the child without
 * a lock, so it is joined before the child is destroyed; the log is shared under logMutex_.
 */
#include "support/Sway.hpp"

#include <signal.h>
#include <unistd.h>

#include <fstream>

#include "platform/desktop/wayland/SwayTree.hpp"
#include "support/XServer.hpp"

namespace tunelark::test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Gives the bare file name, not the path, of a matching entry. Directory order is unspecified, so
// with several matches the choice is arbitrary. A folder that cannot be opened sets the error code
// and yields an empty string instead of throwing.
std::string firstNamed(const fs::path& folder, const std::string& prefix,
                       const std::string& suffix) {
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(folder, error)) {
    const auto name = entry.path().filename().string();
    if (name.starts_with(prefix) && name.ends_with(suffix)) return name;
  }
  return {};
}

}  // namespace

Sway::Sway() {
  // A compositor that dies under a client must not take the test process with it.
  signal(SIGPIPE, SIG_IGN);
  config_ = runtime() / "config";
  // The temporary stream closes at the end of this statement, so the whole config is written
  // before start() launches sway.
  std::ofstream(config_) << "xwayland force\n"
                            "output HEADLESS-1 resolution 1280x720 position 0,0\n";
  giveToNobody(runtime());
  shareX11SocketFolder();
  started_ = start();
}

Sway::~Sway() {
  stopDraining();
  // There is no child when the launch threw or kill() has already dropped it.
  if (!sway_) return;
  sway_->signal(SIGTERM);
  if (!sway_->wait(3s)) sway_->signal(SIGKILL);
}

bool Sway::start() {
  const Environment env{{"XDG_RUNTIME_DIR", runtime().string()},
                        {"HOME", runtime().string()},
                        {"WLR_BACKENDS", "headless"},
                        {"WLR_LIBINPUT_NO_DEVICES", "1"},
                        {"WLR_RENDERER", "pixman"},
                        // Terminals run $SHELL, else the user's login shell, which for "nobody"
                        // is nologin: the window would close at once.
                        {"SHELL", "/bin/sh"},
                        {"WAYLAND_DISPLAY", std::nullopt},
                        {"DISPLAY", std::nullopt},
                        {"SWAYSOCK", std::nullopt}};
  try {
    // A session of its own, so that kill() can end the processes sway forks for Xwayland,
    // which keep its sockets open when sway alone dies.
    sway_ = std::make_unique<Child>(asNobody({"setsid", "sway", "-c", config_.string()}), env);
  } catch (const std::exception& error) {
    why_ = error.what();
    return false;
  }
  startDraining();
  // The pid in the socket name ties it to this child, so the socket of another sway does not
  // match.
  const auto pid = std::to_string(sway_->pid());
  const bool up = waitFor(
      [&] {
        waylandDisplay_ = firstNamed(runtime(), "wayland-", ".lock");
        socket_ = firstNamed(runtime(), "sway-ipc.", "." + pid + ".sock");
        if (waylandDisplay_.empty() || socket_.empty()) return false;
        // Cuts the five characters of ".lock": wayland-1.lock becomes wayland-1. Each poll looks
        // the name up afresh, so it is cut just once.
        waylandDisplay_.resize(waylandDisplay_.size() - 5);
        // A socket file alone does not prove that sway serves it, so start() also wants a request
        // answered.
        return message({"-t", "get_version"});
      },
      15s);
  if (!up) {
    why_ = "sway did not start: " + logTail();
    return false;
  }
  return true;
}

Environment Sway::environment() const {
  return {{"XDG_RUNTIME_DIR", runtime().string()},
          {"WAYLAND_DISPLAY", waylandDisplay_},
          {"SWAYSOCK", (runtime() / socket_).string()},
          {"DISPLAY", std::nullopt}};
}

namespace {

// Turns a swaymsg that cannot be run into a default result, because the callers poll with it and
// an exception would break their loops.
Finished swaymsg(const std::vector<std::string>& words, const Environment& env) {
  std::vector<std::string> argv{"swaymsg"};
  argv.insert(argv.end(), words.begin(), words.end());
  try {
    return runToEnd(asNobody(argv), {}, env);
  } catch (const std::exception&) {
    return {};
  }
}

}  // namespace

std::string Sway::ask(const std::vector<std::string>& words) const {
  auto finished = swaymsg(words, environment());
  return finished.status == 0 ? finished.out : std::string();
}

bool Sway::message(const std::vector<std::string>& words) const {
  return swaymsg(words, environment()).status == 0;
}

int Sway::focusedPid() const {
  const auto views = platform::wayland::parseSwayTree(ask({"-t", "get_tree", "-r"}));
  if (!views) return 0;
  for (const auto& view : *views) {
    if (view.focused) return view.pid;
  }
  return 0;
}

bool Sway::launch(const std::string& command, const std::string& appId) const {
  if (!message({"exec", command})) return false;
  std::string seen = "no answer to get_tree";
  const bool shown = waitFor(
      [&] {
        const auto views = platform::wayland::parseSwayTree(ask({"-t", "get_tree", "-r"}));
        if (!views) return false;
        // Starts over on each poll, so the note below lists the windows of the last tree that
        // could be read.
        seen = "views:";
        for (const auto& view : *views) {
          seen += " " + view.appId + "(pid " + std::to_string(view.pid) +
                  (view.focused ? ", focused)" : ")");
        }
        for (const auto& view : *views) {
          if (view.focused && view.appId == appId) {
            clients_.push_back(view.pid);
            return true;
          }
        }
        return false;
      },
      20s);
  // Said with the log, so that a failing test shows what sway had instead.
  if (!shown) {
    std::lock_guard lock(logMutex_);
    log_ += "(test) no focused " + appId + " after 20 s; " + seen + "\n";
  }
  return shown;
}

void Sway::closeClients() {
  for (const int pid : clients_) ::kill(pid, SIGKILL);
  clients_.clear();
  waitFor(
      [&] {
        const auto views = platform::wayland::parseSwayTree(ask({"-t", "get_tree", "-r"}));
        // An unreadable tree ends the wait too, so a sway that has died does not cost the full 5
        // s.
        return !views || views->empty();
      },
      5s);
}

void Sway::startDraining() {
  draining_ = true;
  drainer_ = std::thread([this] {
    while (draining_) {
      std::string got = sway_->drainErr() + sway_->readBytes(1 << 16, 0ms);
      if (got.empty()) {
        std::this_thread::sleep_for(50ms);
        continue;
      }
      std::lock_guard lock(logMutex_);
      log_ += got;
      // Keeps the last 4000 bytes: with 3900 held and 300 new, the first 200 go.
      if (log_.size() > 4000) log_.erase(0, log_.size() - 4000);
    }
  });
}

void Sway::stopDraining() {
  draining_ = false;
  if (drainer_.joinable()) drainer_.join();
}

std::string Sway::logTail() const {
  std::lock_guard lock(logMutex_);
  return log_;
}

// The negative pid addresses the process group that setsid makes for sway, and the leading ::
// picks the system call over this method. The drainer stops first because it reads through sway_,
// which reset() destroys.
void Sway::kill() {
  stopDraining();
  if (!sway_) return;
  ::kill(-sway_->pid(), SIGKILL);
  sway_->wait(3s);
  sway_.reset();
  // Its socket files stay behind; the next sway must be the only one to name them.
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(runtime(), error)) {
    const auto name = entry.path().filename().string();
    if (name.starts_with("wayland-") || name.starts_with("sway-ipc.")) fs::remove(entry.path());
  }
}

// start() reuses the folder and config but looks up the socket names again, so an environment()
// taken before the restart may name the old ones.
bool Sway::restart() {
  kill();
  started_ = start();
  return started_;
}

}  // namespace tunelark::test
