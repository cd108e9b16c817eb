// A small service on a test's session bus, answering method calls as the test scripts
// them: a stand-in for GNOME Shell's extension or KWin's scripting when a test is about
// the bus and not the desktop. Runs on a thread of its own.
#pragma once

#include <dbus/dbus.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tunelark::test {

class FakeBusService {
 public:
  // Makes the reply to one method call (null: the call is left to libdbus, which answers
  // UnknownMethod). Runs on the service's thread.
  using Answer = std::function<DBusMessage*(DBusMessage* call)>;

  // Connects to `address`, owns `name` and answers with `answer`. Nothing, with `why` set,
  // when it cannot.
  static std::unique_ptr<FakeBusService> start(const std::string& address, const std::string& name,
                                               Answer answer, std::string& why);
  ~FakeBusService();

  // Runs `action` with the connection on the service's thread and waits for it.
  void run(const std::function<void(DBusConnection*)>& action);
  // The method members called so far, in order.
  std::vector<std::string> calls();

 private:
  FakeBusService() = default;
  DBusConnection* connection_ = nullptr;
  Answer answer_;
  std::mutex lock_;
  std::vector<std::function<void(DBusConnection*)>> queued_;
  std::vector<std::string> calls_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace tunelark::test
