// A session-bus connection on libdbus, attached to a Loop: RAII handles, decoded values and
// error texts. libdbus completes the login one step at a time, which filtering proxies
// such as xdg-dbus-proxy need. Every call and handler runs on the loop's thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "adapter/core/Variant.hpp"

typedef struct DBusMessage DBusMessage;

namespace tunelark::adapter::bus {

class Loop;

// A received message, readable in order, valid only during the handler it is given to.
// Each read gives false when the next argument has another type, and then consumes nothing.
class Message {
 public:
  explicit Message(DBusMessage* message);
  ~Message();
  Message(const Message&) = delete;
  Message& operator=(const Message&) = delete;

  std::string sender() const;
  // The D-Bus error name of a failed call's reply (org.freedesktop.DBus.Error.AccessDenied,
  // for instance); empty for any other message.
  std::string errorName() const;
  bool read(std::string& text);
  bool read(std::int64_t& number);
  bool read(std::vector<std::string>& texts);  // as
  bool read(VariantMap& map);                  // a{sv}
  bool read(Variant& value);                   // v

  struct Reader;

 private:
  DBusMessage* message_;
  std::unique_ptr<Reader> reader_;
};

// A signal subscription; dropping it ends it. It may outlive its Bus.
class Slot {
 public:
  Slot() = default;
  explicit Slot(std::function<void()> cancel) : cancel_(std::move(cancel)) {}
  ~Slot();
  Slot(Slot&& other) noexcept : cancel_(std::move(other.cancel_)) { other.cancel_ = nullptr; }
  Slot& operator=(Slot&& other) noexcept;
  explicit operator bool() const { return static_cast<bool>(cancel_); }

 private:
  std::function<void()> cancel_;
};

// A method reply, or the error text when the call failed; the message is then the error
// reply (see errorName()) or, when none came, an empty one.
using ReplyHandler = std::function<void(Message&, const std::string& error)>;
using SignalHandler = std::function<void(Message&)>;

class Bus {
 public:
  // Connects to the user's session bus ($DBUS_SESSION_BUS_ADDRESS, else the runtime
  // folder's bus) and attaches it to `loop`. Nothing, with `why` set, when the bus cannot
  // be reached.
  static std::unique_ptr<Bus> openUser(Loop& loop, std::string& why);
  ~Bus();
  Bus(const Bus&) = delete;
  Bus& operator=(const Bus&) = delete;

  // Subscribes `handler` to the signals that `rule` selects (D-Bus match-rule syntax: the
  // keys type='signal', sender, path, interface, member, arg0 and arg0namespace). Waits
  // for the bus to accept it. Empty, with `why` set, on failure.
  Slot match(const std::string& rule, SignalHandler handler, std::string& why);
  // Calls `handler` once when the connection is lost.
  Slot onDisconnect(std::function<void()> handler, std::string& why);

  // Calls a method whose arguments are all texts; `handler` runs once with the reply, or
  // with an error text on failure or after `timeout`, always from the loop and never
  // before call() returns. The call runs on its own: dropping it is not needed.
  void call(const std::string& destination, const std::string& path, const std::string& interface,
            const std::string& member, const std::vector<std::string>& args,
            std::chrono::milliseconds timeout, ReplyHandler handler);
  // The same, waiting for the reply: the error text, or empty when the method succeeded.
  std::string callAndWait(const std::string& destination, const std::string& path,
                          const std::string& interface, const std::string& member,
                          std::chrono::milliseconds timeout);

  struct State;

 private:
  explicit Bus(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

}  // namespace tunelark::adapter::bus
