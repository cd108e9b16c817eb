// A private connection to the session bus on libdbus, for the bus clients of platform/
// (GNOME Shell, KWin): RAII handles, blocking calls with a limit, error texts. libdbus
// completes the login one step at a time, which filtering proxies such as xdg-dbus-proxy
// need. Not shared between threads without the owner's lock.
#pragma once

#include <dbus/dbus.h>

#include <chrono>
#include <memory>
#include <string>

namespace tunelark::platform::detail {

// An owned message reference.
class BusMessage {
 public:
  BusMessage() = default;
  explicit BusMessage(DBusMessage* message) : message_(message) {}
  ~BusMessage() {
    if (message_ != nullptr) dbus_message_unref(message_);
  }
  BusMessage(BusMessage&& other) noexcept : message_(other.message_) { other.message_ = nullptr; }
  BusMessage& operator=(BusMessage&& other) noexcept;
  DBusMessage* get() const { return message_; }
  explicit operator bool() const { return message_ != nullptr; }

 private:
  DBusMessage* message_ = nullptr;
};

// How a blocking call ended: the reply, or the error's name and text.
struct BusReply {
  BusMessage message;
  std::string errorName;  // org.freedesktop.DBus.Error.ServiceUnknown, for instance
  std::string error;
  explicit operator bool() const { return static_cast<bool>(message); }
};

// A method call to `destination` that nothing may start on demand; null when memory ran out.
BusMessage newCall(const char* destination, const char* path, const char* interface,
                   const char* member);
// Appends text arguments; false when memory ran out.
bool appendTexts(const BusMessage& call, std::initializer_list<const char*> texts);

class BusConnection {
 public:
  // Connects to $DBUS_SESSION_BUS_ADDRESS, else the runtime folder's bus, and registers.
  // Null, with `why` set, when there is none.
  static std::unique_ptr<BusConnection> open(std::string& why);
  ~BusConnection();
  BusConnection(const BusConnection&) = delete;
  BusConnection& operator=(const BusConnection&) = delete;

  DBusConnection* raw() const { return connection_; }
  // Sends `call` and waits at most `limit` for its reply. Messages that arrive meanwhile
  // wait for process().
  BusReply call(const BusMessage& call, std::chrono::milliseconds limit);
  // Sends `message` without awaiting a reply; false when it could not be queued.
  bool send(const BusMessage& message);
  // Subscribes to a match rule; waits for the bus. False when refused.
  bool addMatch(const std::string& rule);
  // Reads what has arrived without blocking and dispatches every whole message to the
  // connection's filters.
  void process();
  // Waits at most `limit` for something to read, then does as process().
  void wait(std::chrono::milliseconds limit);
  std::string uniqueName() const;
  int fd() const;
  // False once the bus has gone or the stream broke.
  bool connected() const;

 private:
  explicit BusConnection(DBusConnection* connection) : connection_(connection) {}
  DBusConnection* connection_;
};

}  // namespace tunelark::platform::detail
