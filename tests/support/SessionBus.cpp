/*
 * Runs a dbus-daemon as a Child and asks playerctl who is on it. start waits for the daemon to
 * print its address; that line shows that it is listening and supplies the environment for the
 * later playerctl runs. players parses the printed list, and waitForPlayer polls it until a name
 * turns up.
 */
#include "support/SessionBus.hpp"

#include <thread>

namespace tunelark::test {

std::unique_ptr<SessionBus> SessionBus::start(std::string& why,
                                              const std::filesystem::path& socket) {
  std::unique_ptr<SessionBus> bus(new SessionBus());
  bus->folder_ = std::make_unique<TempFolder>();
  const auto path = socket.empty() ? bus->folder_->path() / "bus" : socket;
  try {
    bus->daemon_ = std::make_unique<Child>(
        std::vector<std::string>{"dbus-daemon", "--session", "--nofork", "--nopidfile",
                                 "--print-address=1", "--address=unix:path=" + path.string()});
  } catch (const std::exception& e) {
    why = std::string("cannot start dbus-daemon: ") + e.what();
    return nullptr;
  }
  // Returns early when the daemon exits, since its output then ends. On failure, dropping `bus`
  // kills the daemon and removes the folder.
  const auto lines = bus->daemon_->readLines(1, std::chrono::seconds(5));
  if (lines.empty() || lines[0].empty()) {
    why = "dbus-daemon did not start: " + bus->daemon_->drainErr();
    return nullptr;
  }
  bus->address_ = lines[0];
  return bus;
}

Environment SessionBus::environment() const {
  return {{"DBUS_SESSION_BUS_ADDRESS", address_}};
}

Finished SessionBus::playerctl(const std::vector<std::string>& args) const {
  std::vector<std::string> argv{"playerctl"};
  argv.insert(argv.end(), args.begin(), args.end());
  return runToEnd(argv, {}, environment());
}

std::vector<std::string> SessionBus::players() const {
  const auto listed = playerctl({"-l"});
  std::vector<std::string> names;
  std::size_t start = 0;
  // Empty lines are skipped, and a last line without a line feed still counts. When playerctl
  // prints nothing, the list is empty.
  while (start < listed.out.size()) {
    auto end = listed.out.find('\n', start);
    if (end == std::string::npos) end = listed.out.size();
    if (end > start) names.push_back(listed.out.substr(start, end - start));
    start = end + 1;
  }
  return names;
}

bool SessionBus::waitForPlayer(const std::string& identity, std::chrono::milliseconds limit) const {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    for (const auto& name : players()) {
      if (name == identity) return true;
    }
    // Tested after the lookup, so the name is looked for at least once, even with a limit of zero.
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
  }
}

}  // namespace tunelark::test
