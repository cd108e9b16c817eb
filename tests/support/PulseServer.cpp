/*
 * Runs a private pulseaudio daemon whose socket, log and settings all lie in one temporary folder.
 * The constructor prepares the folder and environment_, then start() spawns the daemon and polls
 * until it answers. pid_ carries the state between the methods: above zero it is a child not yet
 * reaped, otherwise nothing runs. After kill(), start() can be called again and uses the same
 * socket path and modules.
 */
#include "support/PulseServer.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <thread>

// POSIX leaves it to the program to declare this variable.
extern char** environ;

namespace tunelark::test {

PulseServer::Modules PulseServer::modulesFor(const SoundSetup& setup) {
  Modules modules;
  for (const auto& device : setup) {
    // Rate 0 leaves the argument out, so the module uses the server's default; 44100 gives "
    // rate=44100", with the space that separates it from the name.
    const std::string rate = device.rate == 0 ? "" : " rate=" + std::to_string(device.rate);
    switch (device.kind) {
      case SoundDevice::Kind::kSink:
        modules.push_back("module-null-sink sink_name=" + device.name + rate +
                          " sink_properties=\"device.description='" + device.description + "'\"");
        break;
      case SoundDevice::Kind::kSilentSource:
        modules.push_back("module-null-source source_name=" + device.name + rate +
                          " description='" + device.description + "'");
        break;
      case SoundDevice::Kind::kSineSource:
        // Its description is the module's own, "Sine source at F Hz".
        modules.push_back("module-sine-source source_name=" + device.name + rate +
                          " frequency=" + std::to_string(device.frequency));
        break;
    }
  }
  return modules;
}

PulseServer::PulseServer(Modules modules) : modules_(std::move(modules)) {
  const auto root = folder_.path();
  std::filesystem::create_directories(root / "runtime");
  std::filesystem::create_directories(root / ".config" / "pulse");
  chmod((root / "runtime").c_str(), 0700);
  // No client may start a daemon of its own next to this one.
  std::ofstream(root / ".config" / "pulse" / "client.conf") << "autospawn = no\n";
  // One path serves both sides: start() has the daemon listen on it and PULSE_SERVER sends clients
  // to it.
  socket_ = (root / "native").string();
  environment_ = {{"PULSE_SERVER", "unix:" + socket_},
                  {"PULSE_RUNTIME_PATH", (root / "runtime").string()},
                  {"XDG_RUNTIME_DIR", (root / "runtime").string()},
                  {"HOME", root.string()},
                  {"PULSE_CLIENTCONFIG", (root / ".config" / "pulse" / "client.conf").string()}};
  start();
}

PulseServer::~PulseServer() {
  kill();
}

bool PulseServer::start() {
  if (pid_ > 0) return true;
  // -n skips the default script, so just the modules listed here are loaded. Without daemonizing,
  // the spawned process is the server itself and pid_ stays valid; the idle time of -1 keeps it
  // running while no client is connected.
  std::vector<std::string> argv{"pulseaudio",
                                "-n",
                                "--daemonize=no",
                                "--use-pid-file=no",
                                "--exit-idle-time=-1",
                                "--disallow-exit",
                                "--disable-shm=yes",
                                "--log-target=file:" + (folder_.path() / "log").string(),
                                "-L",
                                "module-native-protocol-unix auth-anonymous=1 socket=" + socket_};
  for (const auto& module : modules_) {
    argv.push_back("-L");
    argv.push_back(module);
  }
  std::vector<std::string> envText;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string text(*entry);
    // Inherited variables that environment_ sets are left out, so that no name appears twice with
    // two values.
    if (environment_.count(text.substr(0, text.find('='))) == 0) envText.push_back(text);
  }
  // The value is read unchecked, so an entry in environment_ must hold a string, as those set in
  // the constructor do, and not std::nullopt.
  for (const auto& [name, value] : environment_) envText.push_back(name + "=" + *value);
  std::vector<char*> args, envp;
  // These pointers reach into argv and envText, which must not change from here until the spawn.
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  for (auto& e : envText) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  // The error comes back as the result, not in errno. After a failure the content of pid_ is
  // unspecified, hence the reset to -1.
  const int rc = posix_spawnp(&pid_, "pulseaudio", &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    pid_ = -1;
    error_ = "pulseaudio cannot be run: " + std::string(strerror(rc));
    return false;
  }
  if (!waitUntilAnswering()) {
    std::ifstream log(folder_.path() / "log");
    std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    error_ = "pulseaudio did not answer within 10 s: " + text.substr(0, 400);
    // Needed after a timeout, where the daemon still runs; if it ended by itself, pid_ is already
    // -1 and this does nothing.
    kill();
    return false;
  }
  return true;
}

bool PulseServer::waitUntilAnswering() {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    int raw = 0;
    // With WNOHANG this gives 0 while the daemon runs. Once it is reaped its number may go to
    // another process, so pid_ must be forgotten before kill() could use it.
    if (waitpid(pid_, &raw, WNOHANG) == pid_) {
      pid_ = -1;
      return false;
    }
    // A killed daemon can leave its socket file behind, so the file alone proves nothing; pactl
    // must get an answer too.
    if (access(socket_.c_str(), F_OK) == 0 && pactl({"info"}).status == 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

void PulseServer::kill() {
  // To the system call, 0 would mean the whole process group and -1 every process it may signal.
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  int raw = 0;
  // Waits for the end, so no zombie remains and a new start() does not meet the old daemon.
  waitpid(pid_, &raw, 0);
  pid_ = -1;
}

}  // namespace tunelark::test
