/*
 * Connects libdbus to the event loop: the library's watches and timeouts become loop sources, and
 * queued messages are dispatched from the loop one at a time. attach() registers the callbacks
 * with a raw pointer to the state. From then on, descriptor or timer activity lets libdbus do its
 * I/O, dispatchLater() schedules the messages, and filter() hands signals to the matching
 * subscriptions. The state must stay in place until detach() has undone this.
 */
#include <sys/epoll.h>

#include <algorithm>

#include "adapter/bus/State.hpp"

namespace tunelark::adapter::bus {

// libdbus can keep several watches for one descriptor, such as one for reading and one for
// writing, so their flags are merged: both enabled gives EPOLLIN | EPOLLOUT. With none enabled,
// the descriptor is left out of the loop.
void Bus::State::refreshWatch(int fd) {
  // The old source goes first: the loop takes a descriptor once.
  watchSources.erase(fd);
  const auto at = watches.find(fd);
  if (at == watches.end()) return;
  std::uint32_t events = 0;
  for (DBusWatch* w : at->second) {
    if (!dbus_watch_get_enabled(w)) continue;
    const unsigned flags = dbus_watch_get_flags(w);
    if (flags & DBUS_WATCH_READABLE) events |= EPOLLIN;
    if (flags & DBUS_WATCH_WRITABLE) events |= EPOLLOUT;
  }
  if (events == 0) return;
  watchSources[fd] = loop.watch(fd, events, [this, fd](std::uint32_t revents) {
    unsigned flags = 0;
    if (revents & EPOLLIN) flags |= DBUS_WATCH_READABLE;
    if (revents & EPOLLOUT) flags |= DBUS_WATCH_WRITABLE;
    if (revents & EPOLLERR) flags |= DBUS_WATCH_ERROR;
    if (revents & EPOLLHUP) flags |= DBUS_WATCH_HANGUP;
    // Handling may add or remove watches of this descriptor.
    const auto found = watches.find(fd);
    if (found == watches.end()) return;
    // The copy lets the list change during handling. Each watch is looked up again before use,
    // because a removed one may already be freed.
    const std::vector<DBusWatch*> current = found->second;
    for (DBusWatch* w : current) {
      const auto still = watches.find(fd);
      if (still == watches.end()) break;
      if (std::find(still->second.begin(), still->second.end(), w) == still->second.end()) continue;
      if (dbus_watch_get_enabled(w)) dbus_watch_handle(w, flags);
    }
    dispatchLater();
  });
}

// Serves adding, toggling and repeating alike: an old timer goes first, and a disabled timeout
// stays unarmed.
void Bus::State::armTimeout(DBusTimeout* timeout) {
  timeouts.erase(timeout);
  if (!dbus_timeout_get_enabled(timeout)) return;
  const auto at =
      Loop::Clock::now() + std::chrono::milliseconds(dbus_timeout_get_interval(timeout));
  timeouts[timeout] = loop.timerAt(at, [this, timeout] {
    dbus_timeout_handle(timeout);
    // A timeout that stays enabled fires again after its interval.
    if (timeouts.count(timeout) > 0) armTimeout(timeout);
    dispatchLater();
  });
}

// One caller is libdbus's status callback, where dispatching is not allowed, so a timer due at
// once does it later. While one is set, further calls add nothing; it is cleared before
// dispatching so that the next message can set a new one.
void Bus::State::dispatchLater(bool waiting) {
  if (dispatchSoon || !waiting) return;
  dispatchSoon = loop.timerAt(Loop::Clock::now(), [this] {
    dispatchSoon = Source();
    // One message at a time, so that a handler that ends the loop is heard between them.
    if (dbus_connection_dispatch(connection) == DBUS_DISPATCH_DATA_REMAINS) dispatchLater();
  });
}

DBusHandlerResult Bus::State::filter(DBusMessage* message) {
  if (dbus_message_get_type(message) != DBUS_MESSAGE_TYPE_SIGNAL) {
    return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
  }
  if (dbus_message_is_signal(message, DBUS_INTERFACE_LOCAL, "Disconnected")) {
    auto handlers = onLost;
    for (auto& [id, handler] : handlers) (*handler)();
    return DBUS_HANDLER_RESULT_HANDLED;
  }
  const auto text = [](const char* s) { return std::string_view(s ? s : ""); };
  SignalHeader header{text(dbus_message_get_sender(message)), text(dbus_message_get_path(message)),
                      text(dbus_message_get_interface(message)),
                      text(dbus_message_get_member(message)), std::nullopt};
  DBusMessageIter args;
  if (dbus_message_iter_init(message, &args) &&
      dbus_message_iter_get_arg_type(&args) == DBUS_TYPE_STRING) {
    const char* first = nullptr;
    dbus_message_iter_get_basic(&args, &first);
    header.arg0 = first;
  }
  // A handler may drop subscriptions, its own included.
  std::vector<std::shared_ptr<SignalHandler>> chosen;
  for (const auto& [id, s] : subscriptions) {
    if (s.rule.matches(header)) chosen.push_back(s.handler);
  }
  for (const auto& handler : chosen) {
    Message wrapped(message);
    (*handler)(wrapped);
  }
  // Left unhandled so that other filters and libdbus itself still see the signal.
  return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
}

namespace {

using State = Bus::State;

dbus_bool_t addWatch(DBusWatch* watch, void* data) {
  auto* state = static_cast<State*>(data);
  const int fd = dbus_watch_get_unix_fd(watch);
  state->watches[fd].push_back(watch);
  state->refreshWatch(fd);
  return TRUE;
}

void removeWatch(DBusWatch* watch, void* data) {
  auto* state = static_cast<State*>(data);
  const int fd = dbus_watch_get_unix_fd(watch);
  auto& list = state->watches[fd];
  list.erase(std::remove(list.begin(), list.end(), watch), list.end());
  // With the emptied list erased, refreshWatch() finds no entry and just drops the source.
  if (list.empty()) state->watches.erase(fd);
  state->refreshWatch(fd);
}

void toggleWatch(DBusWatch* watch, void* data) {
  static_cast<State*>(data)->refreshWatch(dbus_watch_get_unix_fd(watch));
}

dbus_bool_t addTimeout(DBusTimeout* timeout, void* data) {
  static_cast<State*>(data)->armTimeout(timeout);
  return TRUE;
}

void removeTimeout(DBusTimeout* timeout, void* data) {
  static_cast<State*>(data)->timeouts.erase(timeout);
}

void toggleTimeout(DBusTimeout* timeout, void* data) {
  static_cast<State*>(data)->armTimeout(timeout);
}

void onDispatchStatus(DBusConnection*, DBusDispatchStatus status, void* data) {
  static_cast<State*>(data)->dispatchLater(status == DBUS_DISPATCH_DATA_REMAINS);
}

DBusHandlerResult onMessage(DBusConnection*, DBusMessage* message, void* data) {
  return static_cast<State*>(data)->filter(message);
}

}  // namespace

bool attach(State& state) {
  DBusConnection* c = state.connection;
  // libdbus calls the add functions at once for watches and timeouts it already has, so the
  // state's maps and loop must be ready by now.
  if (!dbus_connection_add_filter(c, onMessage, &state, nullptr) ||
      !dbus_connection_set_watch_functions(c, addWatch, removeWatch, toggleWatch, &state,
                                           nullptr) ||
      !dbus_connection_set_timeout_functions(c, addTimeout, removeTimeout, toggleTimeout, &state,
                                             nullptr)) {
    return false;
  }
  dbus_connection_set_dispatch_status_function(c, onDispatchStatus, &state, nullptr);
  // Messages that came with the login wait for the loop.
  state.dispatchLater();
  return true;
}

void detach(State& state) {
  DBusConnection* c = state.connection;
  dbus_connection_remove_filter(c, onMessage, &state);
  // Clearing the functions makes libdbus call the old remove functions for what it still holds.
  // They empty the maps through the state, which must therefore still be alive.
  dbus_connection_set_watch_functions(c, nullptr, nullptr, nullptr, nullptr, nullptr);
  dbus_connection_set_timeout_functions(c, nullptr, nullptr, nullptr, nullptr, nullptr);
  dbus_connection_set_dispatch_status_function(c, nullptr, nullptr, nullptr);
}

}  // namespace tunelark::adapter::bus
