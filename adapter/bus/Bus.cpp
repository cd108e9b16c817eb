#include "adapter/bus/Bus.hpp"

#include <dbus/dbus.h>
#include <sys/epoll.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <optional>

#include "adapter/bus/Loop.hpp"
#include "adapter/bus/MatchRule.hpp"

namespace tunelark::adapter::bus {

namespace {

// Frees a DBusError on every path.
struct Error {
  DBusError e;
  Error() { dbus_error_init(&e); }
  ~Error() { dbus_error_free(&e); }
  std::string text() const {
    return e.message != nullptr ? e.message : e.name != nullptr ? e.name : "unknown error";
  }
};

struct Subscription {
  MatchRule rule;
  std::string text;
  std::shared_ptr<SignalHandler> handler;
};

// The session bus's address as sd-bus and GDBus find it; libdbus would otherwise try to
// start a bus of its own.
std::optional<std::string> sessionAddress() {
  if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address) {
    return address;
  }
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime == '/') {
    return std::string("unix:path=") + runtime + "/bus";
  }
  return std::nullopt;
}

int timeoutMillis(std::chrono::milliseconds timeout) {
  return static_cast<int>(std::min<std::chrono::milliseconds::rep>(timeout.count(), 0x7fffffff));
}

}  // namespace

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

struct Call {
  ReplyHandler handler;
};

void onReply(DBusPendingCall* pending, void* data) {
  auto* call = static_cast<Call*>(data);
  DBusMessage* reply = dbus_pending_call_steal_reply(pending);
  Message message(reply);
  if (reply == nullptr) {
    call->handler(message, "no reply");
  } else if (dbus_message_get_type(reply) == DBUS_MESSAGE_TYPE_ERROR) {
    std::string text;
    if (!message.read(text) || text.empty()) text = dbus_message_get_error_name(reply);
    // The error message reads from its start again.
    Message error(reply);
    call->handler(error, text);
  } else {
    call->handler(message, "");
  }
  if (reply != nullptr) dbus_message_unref(reply);
}

// A method call with text arguments; null when memory ran out.
DBusMessage* newCall(const std::string& destination, const std::string& path,
                     const std::string& interface, const std::string& member,
                     const std::vector<std::string>& args) {
  DBusMessage* m = dbus_message_new_method_call(destination.c_str(), path.c_str(),
                                                interface.c_str(), member.c_str());
  if (m == nullptr) return nullptr;
  DBusMessageIter it;
  dbus_message_iter_init_append(m, &it);
  for (const auto& arg : args) {
    const char* text = arg.c_str();
    if (!dbus_message_iter_append_basic(&it, DBUS_TYPE_STRING, &text)) {
      dbus_message_unref(m);
      return nullptr;
    }
  }
  return m;
}

}  // namespace

Slot::~Slot() {
  if (cancel_) cancel_();
}

Slot& Slot::operator=(Slot&& other) noexcept {
  if (this != &other) {
    if (cancel_) cancel_();
    cancel_ = std::move(other.cancel_);
    other.cancel_ = nullptr;
  }
  return *this;
}

std::unique_ptr<Bus> Bus::openUser(Loop& loop, std::string& why) {
  const auto address = sessionAddress();
  if (!address) {
    why = "the session bus cannot be reached: no address (DBUS_SESSION_BUS_ADDRESS)";
    return nullptr;
  }
  Error error;
  DBusConnection* connection = dbus_connection_open_private(address->c_str(), &error.e);
  if (connection != nullptr && !dbus_bus_register(connection, &error.e)) {
    dbus_connection_close(connection);
    dbus_connection_unref(connection);
    connection = nullptr;
  }
  if (connection == nullptr) {
    why = "the session bus cannot be reached: " + error.text();
    return nullptr;
  }
  // A lost bus is reported to the follower, never an exit of the whole process.
  dbus_connection_set_exit_on_disconnect(connection, FALSE);
  auto state = std::make_shared<State>(loop);
  state->connection = connection;
  std::unique_ptr<Bus> bus(new Bus(state));
  if (!dbus_connection_add_filter(connection, onMessage, state.get(), nullptr) ||
      !dbus_connection_set_watch_functions(connection, addWatch, removeWatch, toggleWatch,
                                           state.get(), nullptr) ||
      !dbus_connection_set_timeout_functions(connection, addTimeout, removeTimeout, toggleTimeout,
                                             state.get(), nullptr)) {
    why = "the session bus cannot be watched: out of memory";
    return nullptr;
  }
  dbus_connection_set_dispatch_status_function(connection, onDispatchStatus, state.get(), nullptr);
  // Messages that came with the login wait for the loop.
  state->dispatchLater();
  return bus;
}

Bus::~Bus() {
  DBusConnection* c = state_->connection;
  dbus_connection_remove_filter(c, onMessage, state_.get());
  dbus_connection_set_watch_functions(c, nullptr, nullptr, nullptr, nullptr, nullptr);
  dbus_connection_set_timeout_functions(c, nullptr, nullptr, nullptr, nullptr, nullptr);
  dbus_connection_set_dispatch_status_function(c, nullptr, nullptr, nullptr);
  dbus_connection_close(c);
  dbus_connection_unref(c);
  state_->connection = nullptr;
  state_->subscriptions.clear();
  state_->onLost.clear();
}

Slot Bus::match(const std::string& rule, SignalHandler handler, std::string& why) {
  auto parsed = MatchRule::parse(rule);
  if (!parsed) {
    why = "cannot watch the bus: a rule the adapter cannot read: " + rule;
    return Slot();
  }
  Error error;
  dbus_bus_add_match(state_->connection, rule.c_str(), &error.e);
  if (dbus_error_is_set(&error.e)) {
    why = "cannot watch the bus: " + error.text();
    return Slot();
  }
  const std::uint64_t id = ++state_->nextId;
  state_->subscriptions.emplace(
      id,
      Subscription{std::move(*parsed), rule, std::make_shared<SignalHandler>(std::move(handler))});
  std::weak_ptr<State> weak = state_;
  return Slot([weak, id] {
    auto state = weak.lock();
    if (!state || state->connection == nullptr) return;
    const auto at = state->subscriptions.find(id);
    if (at == state->subscriptions.end()) return;
    // Not waited for: the bus drops the rule whatever happens to the reply.
    dbus_bus_remove_match(state->connection, at->second.text.c_str(), nullptr);
    state->subscriptions.erase(at);
  });
}

Slot Bus::onDisconnect(std::function<void()> handler, std::string&) {
  const std::uint64_t id = ++state_->nextId;
  state_->onLost.emplace(id, std::make_shared<std::function<void()>>(std::move(handler)));
  std::weak_ptr<State> weak = state_;
  return Slot([weak, id] {
    if (auto state = weak.lock()) state->onLost.erase(id);
  });
}

void Bus::call(const std::string& destination, const std::string& path,
               const std::string& interface, const std::string& member,
               const std::vector<std::string>& args, std::chrono::milliseconds timeout,
               ReplyHandler handler) {
  DBusMessage* m = newCall(destination, path, interface, member, args);
  DBusPendingCall* pending = nullptr;
  const bool sent = m != nullptr && dbus_connection_send_with_reply(state_->connection, m, &pending,
                                                                    timeoutMillis(timeout));
  if (m != nullptr) dbus_message_unref(m);
  auto* call = new Call{std::move(handler)};
  if (!sent || pending == nullptr ||
      !dbus_pending_call_set_notify(pending, onReply, call,
                                    [](void* data) { delete static_cast<Call*>(data); })) {
    if (pending != nullptr) {
      dbus_pending_call_cancel(pending);
      dbus_pending_call_unref(pending);
    }
    // Handlers never run inside call(): the failure comes from the loop.
    auto owned = std::shared_ptr<Call>(call);
    auto when = std::make_shared<Source>();
    *when = state_->loop.timerAt(Loop::Clock::now(), [owned, when, member] {
      Message none(nullptr);
      const std::string why = "cannot call " + member + ": the bus connection is closed";
      owned->handler(none, why);
      *when = Source();
    });
    return;
  }
  // The pending call keeps the handler and frees it when it ends.
  dbus_pending_call_unref(pending);
}

std::string Bus::callAndWait(const std::string& destination, const std::string& path,
                             const std::string& interface, const std::string& member,
                             std::chrono::milliseconds timeout) {
  DBusMessage* m = newCall(destination, path, interface, member, {});
  if (m == nullptr) return "out of memory";
  Error error;
  DBusMessage* reply = dbus_connection_send_with_reply_and_block(state_->connection, m,
                                                                 timeoutMillis(timeout), &error.e);
  dbus_message_unref(m);
  if (reply == nullptr) return error.text();
  dbus_message_unref(reply);
  return "";
}

}  // namespace tunelark::adapter::bus
