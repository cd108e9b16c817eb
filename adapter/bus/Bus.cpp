/*
 * Opens a private libdbus connection to the session bus, ties it to the event loop, and turns
 * libdbus's callbacks into handlers that get a decoded message and an error text. Subscriptions,
 * disconnect handlers and failures still to be reported live in a shared State, keyed by ids from
 * one counter. Slots reach that State through weak pointers, so a slot dropped after its bus does
 * nothing. call() returns at once and answers from the loop, whereas match() and callAndWait()
 * block inside libdbus.
 */
#include "adapter/bus/Bus.hpp"

#include <algorithm>
#include <cstdlib>
#include <optional>

#include "adapter/bus/State.hpp"

namespace tunelark::adapter::bus {

namespace {

// Frees a DBusError on every path.
struct Error {
  DBusError e;
  Error() { dbus_error_init(&e); }
  ~Error() { dbus_error_free(&e); }
  std::string text() const {
    // An unset error has null in both fields and gives "unknown error"; one with a name but no
    // message shows the name.
    return e.message != nullptr ? e.message : e.name != nullptr ? e.name : "unknown error";
  }
};

// The session bus's address as sd-bus and GDBus find it; libdbus would otherwise try to
// start a bus of its own.
std::optional<std::string> sessionAddress() {
  // A variable that is set but empty counts as unset, so the runtime folder is tried next.
  if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address) {
    return address;
  }
  // Only an absolute folder is used: /run/user/1000 gives unix:path=/run/user/1000/bus.
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime == '/') {
    return std::string("unix:path=") + runtime + "/bus";
  }
  return std::nullopt;
}

// libdbus takes an int, so longer waits are cut to its largest value instead of wrapping:
// 3000000000 ms becomes 2147483647. Negative values pass unchanged, and libdbus reads -1 as its
// default timeout.
int timeoutMillis(std::chrono::milliseconds timeout) {
  return static_cast<int>(std::min<std::chrono::milliseconds::rep>(timeout.count(), 0x7fffffff));
}

struct Call {
  ReplyHandler handler;
};

// Also runs on a timeout, which libdbus delivers as an error reply. Stealing the reply makes this
// function its owner, so it is released only after the handler has returned.
void onReply(DBusPendingCall* pending, void* data) {
  auto* call = static_cast<Call*>(data);
  DBusMessage* reply = dbus_pending_call_steal_reply(pending);
  Message message(reply);
  if (reply == nullptr) {
    call->handler(message, "no reply");
  } else if (dbus_message_get_type(reply) == DBUS_MESSAGE_TYPE_ERROR) {
    std::string text;
    // By convention an error's first argument is its text; when that is missing, empty or no
    // string, the error name stands in.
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
    // libdbus wants the address of a char pointer for strings, hence the named variable.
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
    // The subscription held so far must end first; overwriting its cancel function would leave it
    // running with nobody able to stop it.
    if (cancel_) cancel_();
    cancel_ = std::move(other.cancel_);
    // A moved-from std::function has an unspecified value, so it is cleared to keep two slots from
    // cancelling the same subscription.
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
  // Private, because libdbus forbids closing a shared connection, and both this function and the
  // destructor close theirs.
  DBusConnection* connection = dbus_connection_open_private(address->c_str(), &error.e);
  // A privately opened connection has not yet said Hello to the bus; registering does so and waits
  // for the unique name.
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
  // On failure the return destroys `bus`, whose destructor detaches and closes the connection.
  if (!attach(*state)) {
    why = "the session bus cannot be watched: out of memory";
    return nullptr;
  }
  return bus;
}

Bus::~Bus() {
  DBusConnection* c = state_->connection;
  detach(*state_);
  dbus_connection_close(c);
  dbus_connection_unref(c);
  // Clearing the handlers below may destroy slots they captured. With the pointer already null, a
  // match slot returns before it touches the map being cleared.
  state_->connection = nullptr;
  state_->subscriptions.clear();
  state_->onLost.clear();
}

Slot Bus::match(const std::string& rule, SignalHandler handler, std::string& why) {
  // Parsed before the bus hears of it, so a rule that cannot be tested locally is never added.
  auto parsed = MatchRule::parse(rule);
  if (!parsed) {
    why = "cannot watch the bus: a rule the adapter cannot read: " + rule;
    return Slot();
  }
  Error error;
  // Passing an error makes libdbus wait for the bus's answer, so a refusal is known before
  // anything is stored.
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
  // libdbus keeps its own reference to a queued message, so ours can go whether or not the send
  // worked.
  if (m != nullptr) dbus_message_unref(m);
  auto* call = new Call{std::move(handler)};
  // On a disconnected connection libdbus reports success but leaves `pending` null, so both are
  // tested.
  if (!sent || pending == nullptr ||
      !dbus_pending_call_set_notify(pending, onReply, call,
                                    [](void* data) { delete static_cast<Call*>(data); })) {
    if (pending != nullptr) {
      dbus_pending_call_cancel(pending);
      dbus_pending_call_unref(pending);
    }
    // Handlers never run inside call(): the failure comes from the loop.
    auto owned = std::shared_ptr<Call>(call);
    const std::uint64_t id = ++state_->nextId;
    State* state = state_.get();
    // A timer due now fires on a later turn of the loop. Its Source is stored under `id` because
    // dropping it here would cancel it.
    state_->failing[id] = state_->loop.timerAt(Loop::Clock::now(), [state, id, owned, member] {
      // The loop keeps this handler alive until it returns, whatever the caller then drops.
      state->failing.erase(id);
      Message none(nullptr);
      owned->handler(none, "cannot call " + member + ": the bus connection is closed");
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
  // libdbus turns an error reply into null plus `error`, so a reply that is not null means success
  // and its contents are ignored.
  DBusMessage* reply = dbus_connection_send_with_reply_and_block(state_->connection, m,
                                                                 timeoutMillis(timeout), &error.e);
  dbus_message_unref(m);
  if (reply == nullptr) return error.text();
  dbus_message_unref(reply);
  return "";
}

}  // namespace tunelark::adapter::bus
