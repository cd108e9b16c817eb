/*
 * Talks to the session bus over a private libdbus connection. open() finds the address, connects
 * and registers; after that call() blocks for one reply, while send() only writes out. Incoming
 * messages reach the connection's filters when process() or wait() dispatches them. A message that
 * could not be allocated is passed along as null, and appendTexts(), call() and send() each turn
 * it into a failure, so callers can check once at the end.
 */
#include "platform/bus/BusConnection.hpp"

#include <cstdlib>
#include <optional>

namespace tunelark::platform::detail {

namespace {

// Frees a DBusError on every path.
struct Error {
  DBusError e;
  Error() { dbus_error_init(&e); }
  ~Error() { dbus_error_free(&e); }
  std::string text() const {
    // Falls back from the message to the error's name, then to a fixed text.
    return e.message != nullptr ? e.message : e.name != nullptr ? e.name : "unknown error";
  }
};

// Found as sd-bus and GDBus find it; libdbus would otherwise try to start a bus of its own.
std::optional<std::string> sessionAddress() {
  // A variable that is set but empty counts as unset.
  if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address) {
    return address;
  }
  // Only an absolute path is taken: /run/user/1000 gives unix:path=/run/user/1000/bus.
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime == '/') {
    return std::string("unix:path=") + runtime + "/bus";
  }
  return std::nullopt;
}

int millis(std::chrono::milliseconds limit) {
  // libdbus takes an int; 3000000000 ms is capped at 2147483647 instead of wrapping negative.
  return static_cast<int>(std::min<std::chrono::milliseconds::rep>(limit.count(), 0x7fffffff));
}

}  // namespace

BusMessage& BusMessage::operator=(BusMessage&& other) noexcept {
  // Moving onto itself would otherwise drop the reference it is to keep.
  if (this != &other) {
    if (message_ != nullptr) dbus_message_unref(message_);
    message_ = other.message_;
    other.message_ = nullptr;
  }
  return *this;
}

BusMessage newCall(const char* destination, const char* path, const char* interface,
                   const char* member) {
  BusMessage call(dbus_message_new_method_call(destination, path, interface, member));
  // With this off, a call to a service that is not running fails instead of launching it.
  if (call) dbus_message_set_auto_start(call.get(), FALSE);
  return call;
}

// Stops at the first failure and leaves the earlier texts in the message, which should then be
// dropped.
bool appendTexts(const BusMessage& call, std::initializer_list<const char*> texts) {
  if (!call) return false;
  DBusMessageIter it;
  dbus_message_iter_init_append(call.get(), &it);
  for (const char* text : texts) {
    if (!dbus_message_iter_append_basic(&it, DBUS_TYPE_STRING, &text)) return false;
  }
  return true;
}

std::unique_ptr<BusConnection> BusConnection::open(std::string& why) {
  const auto address = sessionAddress();
  if (!address) {
    why = "no session bus: DBUS_SESSION_BUS_ADDRESS and XDG_RUNTIME_DIR are unset";
    return nullptr;
  }
  Error error;
  // Private, because the destructor closes it; a shared connection may not be closed by one user.
  DBusConnection* raw = dbus_connection_open_private(address->c_str(), &error.e);
  if (raw == nullptr) {
    why = "no session bus: " + error.text();
    return nullptr;
  }
  // Owned from here on, so a failed registration below also closes it.
  std::unique_ptr<BusConnection> connection(new BusConnection(raw));
  // A lost bus shows in connected(), never as an exit of the whole process.
  dbus_connection_set_exit_on_disconnect(raw, FALSE);
  // The bus expects this login before other messages, and it assigns the unique name.
  if (!dbus_bus_register(raw, &error.e)) {
    why = "no session bus: " + error.text();
    return nullptr;
  }
  return connection;
}

BusConnection::~BusConnection() {
  // libdbus requires a private connection to be closed before its last reference goes.
  dbus_connection_close(connection_);
  dbus_connection_unref(connection_);
}

BusReply BusConnection::call(const BusMessage& call, std::chrono::milliseconds limit) {
  BusReply reply;
  if (!call) {
    reply.error = "out of memory";
    return reply;
  }
  Error error;
  // An error reply from the other side also comes back as null with the error filled in, just like
  // a timeout.
  reply.message = BusMessage(
      dbus_connection_send_with_reply_and_block(connection_, call.get(), millis(limit), &error.e));
  if (!reply.message) {
    reply.errorName = error.e.name != nullptr ? error.e.name : "";
    reply.error = error.text();
  }
  return reply;
}

bool BusConnection::send(const BusMessage& message) {
  if (!message) return false;
  // Tells the receiver not to answer, as nobody here would take the reply.
  dbus_message_set_no_reply(message.get(), TRUE);
  if (!dbus_connection_send(connection_, message.get(), nullptr)) return false;
  // Blocks until the outgoing queue is written.
  dbus_connection_flush(connection_);
  return true;
}

bool BusConnection::addMatch(const std::string& rule) {
  Error error;
  // Passing an error makes libdbus wait for the bus's answer; with null it would not report a
  // refusal.
  dbus_bus_add_match(connection_, rule.c_str(), &error.e);
  return !dbus_error_is_set(&error.e);
}

void BusConnection::process() {
  wait(std::chrono::milliseconds(0));
}

void BusConnection::wait(std::chrono::milliseconds limit) {
  // Whole messages already read (during a call, say) need no waiting.
  if (dbus_connection_get_dispatch_status(connection_) != DBUS_DISPATCH_DATA_REMAINS) {
    dbus_connection_read_write(connection_, millis(limit));
  }
  // Each call dispatches at most one message, so it repeats until no whole one is left.
  while (dbus_connection_dispatch(connection_) == DBUS_DISPATCH_DATA_REMAINS) {
  }
}

std::string BusConnection::uniqueName() const {
  const char* name = dbus_bus_get_unique_name(connection_);
  return name != nullptr ? name : "";
}

// Gives -1 when the connection has no descriptor. Messages libdbus has already buffered do not
// make it readable.
int BusConnection::fd() const {
  int fd = -1;
  return dbus_connection_get_unix_fd(connection_, &fd) ? fd : -1;
}

bool BusConnection::connected() const {
  return dbus_connection_get_is_connected(connection_);
}

}  // namespace tunelark::platform::detail
