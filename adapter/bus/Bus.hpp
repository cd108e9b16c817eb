// A session-bus connection on sd-bus, attached to a Loop: RAII handles, decoded values and
// error texts. Every call and handler runs on the loop's thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "adapter/core/Variant.hpp"

typedef struct sd_bus sd_bus;
typedef struct sd_bus_slot sd_bus_slot;
typedef struct sd_bus_message sd_bus_message;

namespace tunelark::adapter::bus {

class Loop;

// A received message, readable in order, valid only during the handler it is given to.
// Each read gives false when the next argument has another type.
class Message {
 public:
  explicit Message(sd_bus_message* message) : message_(message) {}
  std::string sender() const;
  bool read(std::string& text);
  bool read(std::int64_t& number);
  bool read(std::vector<std::string>& texts);  // as
  bool read(VariantMap& map);                  // a{sv}
  bool read(Variant& value);                   // v

 private:
  sd_bus_message* message_;
};

// A match or pending call; dropping it ends it.
class Slot {
 public:
  Slot() = default;
  explicit Slot(sd_bus_slot* slot) : slot_(slot) {}
  ~Slot();
  Slot(Slot&& other) noexcept : slot_(other.slot_) { other.slot_ = nullptr; }
  Slot& operator=(Slot&& other) noexcept;
  explicit operator bool() const { return slot_ != nullptr; }

 private:
  sd_bus_slot* slot_ = nullptr;
};

// A method reply, or the error text when the call failed (then the message is empty).
using ReplyHandler = std::function<void(Message&, const std::string& error)>;
using SignalHandler = std::function<void(Message&)>;

class Bus {
 public:
  // Connects to the user's session bus and attaches it to `loop`. Nothing, with `why`
  // set, when the bus cannot be reached.
  static std::unique_ptr<Bus> openUser(Loop& loop, std::string& why);
  ~Bus();
  Bus(const Bus&) = delete;
  Bus& operator=(const Bus&) = delete;

  // Subscribes `handler` to the messages that `rule` (D-Bus match-rule syntax) selects.
  // Empty, with `why` set, on failure.
  Slot match(const std::string& rule, SignalHandler handler, std::string& why);
  // Calls `handler` once when the connection is lost.
  Slot onDisconnect(std::function<void()> handler, std::string& why);

  // Calls a method whose arguments are all texts; `handler` runs once with the reply, or
  // with an error text on failure or after `timeout`. The call runs on its own: dropping
  // it is not needed.
  void call(const std::string& destination, const std::string& path, const std::string& interface,
            const std::string& member, const std::vector<std::string>& args,
            std::chrono::milliseconds timeout, ReplyHandler handler);
  // The same, waiting for the reply: the error text, or empty when the method succeeded.
  std::string callAndWait(const std::string& destination, const std::string& path,
                          const std::string& interface, const std::string& member,
                          std::chrono::milliseconds timeout);

 private:
  explicit Bus(sd_bus* bus) : bus_(bus) {}
  sd_bus* bus_;
};

}  // namespace tunelark::adapter::bus
