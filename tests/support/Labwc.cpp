/*
 * Runs a private compositor as nobody in a temporary folder and starts client programs on it. The
 * constructor does the whole start and leaves its outcome in installed_, started_ and why_; the
 * display name comes from the files the compositor makes in its runtime folder. environment()
 * passes that name on and launch() builds on it, so both need started_ to be true first.
 */
#include "support/Labwc.hpp"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "support/Nobody.hpp"
#include "support/XServer.hpp"

namespace tunelark::test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

bool onPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::string folders = path ? path : "/usr/bin:/bin";
  std::size_t start = 0;
  while (start <= folders.size()) {
    // Without a further colon find() gives npos, which min() cuts to the length: for "/a:/bb" the
    // pieces are 0 to 2 and 3 to 6, then start becomes 7 and the loop ends.
    const auto end = std::min(folders.find(':', start), folders.size());
    if (access((folders.substr(start, end - start) + "/" + program).c_str(), X_OK) == 0) {
      return true;
    }
    start = end + 1;
  }
  return false;
}

}  // namespace

Labwc::Labwc() {
  installed_ = onPath("labwc");
  if (!installed_) return;
  // A compositor that dies under a client must not take the test process with it.
  signal(SIGPIPE, SIG_IGN);
  // An empty configuration folder: labwc's defaults, not the machine's.
  fs::create_directories(runtime_.path() / "config" / "labwc");
  // Comes after the folders are made, because it changes the owner of what exists now; labwc must
  // be able to create its socket here as nobody.
  giveToNobody(runtime_.path());
  const Environment env{{"XDG_RUNTIME_DIR", runtime_.path().string()},
                        {"XDG_CONFIG_HOME", (runtime_.path() / "config").string()},
                        {"HOME", runtime_.path().string()},
                        {"WLR_BACKENDS", "headless"},
                        {"WLR_HEADLESS_OUTPUTS", "1"},
                        {"WLR_LIBINPUT_NO_DEVICES", "1"},
                        {"WLR_RENDERER", "pixman"},
                        {"WAYLAND_DISPLAY", std::nullopt},
                        {"DISPLAY", std::nullopt}};
  try {
    labwc_ = std::make_unique<Daemon>(asNobody({"labwc"}), env, runtime_.path() / "log");
  } catch (const std::exception& error) {
    why_ = error.what();
    return;
  }
  started_ = waitFor(
      [&] {
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(runtime_.path(), error)) {
          const auto name = entry.path().filename().string();
          if (name.starts_with("wayland-") && name.ends_with(".lock")) {
            // "wayland-0.lock" becomes "wayland-0". The lock is made before the socket, so the
            // name counts only once the socket exists too.
            waylandDisplay_ = name.substr(0, name.size() - 5);
            return fs::exists(runtime_.path() / waylandDisplay_);
          }
        }
        return false;
      },
      15s);
  if (!started_) why_ = "labwc did not start: " + log();
}

Labwc::~Labwc() {
  clients_.clear();
  if (labwc_) {
    ::kill(labwc_->pid(), SIGTERM);
    // After 3 s the wait gives up and leaves labwc_ to its own destructor, which runs before that
    // of runtime_.
    waitFor([&] { return !labwc_->running(); }, 3s);
  }
}

Environment Labwc::environment() const {
  return {{"XDG_RUNTIME_DIR", runtime_.path().string()},
          {"WAYLAND_DISPLAY", waylandDisplay_},
          {"DISPLAY", std::nullopt}};
}

pid_t Labwc::launch(const std::vector<std::string>& argv) {
  auto env = environment();
  // Terminals run $SHELL, else the login shell, which for "nobody" is nologin.
  env["SHELL"] = "/bin/sh";
  env["HOME"] = runtime_.path().string();
  // setpriv and env each replace themselves with the next program, so the process id stays the
  // same down to the client.
  clients_.push_back(std::make_unique<Daemon>(asNobody(argv), env, runtime_.path() / "log"));
  return clients_.back()->pid();
}

void Labwc::close(pid_t pid) {
  std::erase_if(clients_, [&](const auto& client) { return client->pid() == pid; });
}

std::string Labwc::log() const {
  std::ifstream in(runtime_.path() / "log");
  std::string text{std::istreambuf_iterator<char>(in), {}};
  // Keeps the end, where the failure usually shows: of 5000 bytes the first 1000 are dropped.
  return text.size() > 4000 ? text.substr(text.size() - 4000) : text;
}

}  // namespace tunelark::test
