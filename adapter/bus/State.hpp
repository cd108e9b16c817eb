// The inside of a Bus: its libdbus connection and what ties that to the Loop. Private to
// adapter/bus/; everything runs on the loop's thread.
#pragma once

#include <dbus/dbus.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "adapter/bus/Bus.hpp"
#include "adapter/bus/Loop.hpp"
#include "adapter/bus/MatchRule.hpp"

namespace tunelark::adapter::bus {

struct Subscription {
  MatchRule rule;
  std::string text;
  std::shared_ptr<SignalHandler> handler;
};

// The connection and what ties it to the loop. Owned by the Bus; slots hold it weakly.
struct Bus::State {
  Loop& loop;
  DBusConnection* connection = nullptr;
  // libdbus watches one descriptor twice (reading, writing); the loop takes it once.
  std::map<int, std::vector<DBusWatch*>> watches;
  std::map<int, Source> watchSources;
  std::map<DBusTimeout*, Source> timeouts;
  Source dispatchSoon;
  std::map<std::uint64_t, Subscription> subscriptions;
  std::map<std::uint64_t, std::shared_ptr<std::function<void()>>> onLost;
  // Calls that could not be sent, whose handlers hear it from the loop.
  std::map<std::uint64_t, Source> failing;
  std::uint64_t nextId = 0;

  explicit State(Loop& l) : loop(l) {}

  void refreshWatch(int fd);
  void armTimeout(DBusTimeout* timeout);
  // Dispatches on the loop when messages wait; `waiting` tells without asking libdbus,
  // whose lock may be held.
  void dispatchLater(bool waiting);
  void dispatchLater() {
    dispatchLater(dbus_connection_get_dispatch_status(connection) == DBUS_DISPATCH_DATA_REMAINS);
  }
  DBusHandlerResult filter(DBusMessage* message);
};

// Hands the connection's descriptors, timeouts, dispatching and signals to the loop. False
// when libdbus ran out of memory.
bool attach(Bus::State& state);
// Takes them back; called before the connection closes.
void detach(Bus::State& state);

}  // namespace tunelark::adapter::bus
