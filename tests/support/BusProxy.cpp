/*
 * Runs xdg-dbus-proxy as a child between a test's clients and its session bus, with its socket and
 * its log in one temporary folder. After launching the daemon, start polls the socket through
 * accepts until a connection is taken, the daemon ends or five seconds pass. In the last two cases
 * the proxy's log goes into `why`.
 */
#include "support/BusProxy.hpp"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

namespace tunelark::test {

namespace {

bool accepts(const std::filesystem::path& socket) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string path = socket.string();
  // The path must leave room for its closing zero byte, which the zeroed address already holds.
  if (path.size() >= sizeof(address.sun_path)) return false;
  path.copy(address.sun_path, path.size());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const bool taken = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  // Only the fact of the connection matters, so it is closed again without a byte sent.
  return taken;
}

}  // namespace

std::unique_ptr<BusProxy> BusProxy::start(const SessionBus& bus,
                                          const std::vector<std::string>& policy,
                                          std::string& why) {
  std::unique_ptr<BusProxy> proxy(new BusProxy());
  const auto socket = proxy->folder_.path() / "bus";
  std::vector<std::string> argv{"xdg-dbus-proxy", bus.address(), socket.string(), "--filter"};
  argv.insert(argv.end(), policy.begin(), policy.end());
  try {
    proxy->daemon_ = std::make_unique<Daemon>(argv, Environment{}, proxy->folder_.path() / "log");
  } catch (const std::exception& e) {
    why = std::string("cannot start xdg-dbus-proxy: ") + e.what();
    return nullptr;
  }
  // The socket file appears when the proxy binds it, a moment before it listens: only a
  // connection that is taken says it is ready.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!accepts(socket)) {
    // A daemon that has already ended stops the wait at once instead of using up the five seconds.
    if (!proxy->daemon_->running() || std::chrono::steady_clock::now() > deadline) {
      why = "xdg-dbus-proxy did not start: " + proxy->log();
      return nullptr;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  proxy->address_ = "unix:path=" + socket.string();
  return proxy;
}

std::string BusProxy::log() const {
  std::ifstream in(folder_.path() / "log");
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace tunelark::test
