/*
 * Asks the Shell extension for its state and hears its signals over one libdbus connection. The
 * GetState reply and the body of a Changed signal go through the same readState(), which hands out
 * a state only when the whole message decoded. A caller opens the bus first and may then call
 * state() for a blocking question. For signals it calls listen() once and process() whenever the
 * descriptor is readable: process() dispatches, onSignal() writes what it found into heard_, and
 * carried() shows it.
 */
#include "platform/desktop/gnome/ShellBus.hpp"

#include "platform/bus/BusConnection.hpp"

namespace tunelark::platform::gnome {

namespace {

constexpr const char* kPath = "/org/tunelark/Desktop";
constexpr const char* kInterface = "org.tunelark.Desktop1";

using detail::appendTexts;
using detail::BusMessage;
using detail::newCall;

// Reads basic values in order, each of the type asked; every read fails after a mismatch.
class Reader {
 public:
  // A message without arguments gives false here, so a bare Changed fails to decode from the
  // start.
  explicit Reader(DBusMessage* m) : ok_(dbus_message_iter_init(m, &it_)) {}
  explicit Reader(DBusMessageIter& parent) { dbus_message_iter_recurse(&parent, &it_); }
  template <typename T>
  Reader& basic(int type, T& into) {
    // A text comes back as a pointer into the message, so it is good only while that message
    // lives.
    if (ok_ && dbus_message_iter_get_arg_type(&it_) == type) {
      dbus_message_iter_get_basic(&it_, &into);
      dbus_message_iter_next(&it_);
    } else {
      ok_ = false;
    }
    return *this;
  }
  Reader& flag(bool& into) {
    // libdbus writes a dbus_bool_t, which is wider than a bool, so the value goes through a local
    // of the right size. After a mismatch `into` becomes false rather than keeping its value.
    dbus_bool_t value = FALSE;
    basic(DBUS_TYPE_BOOLEAN, value);
    into = value != FALSE;
    return *this;
  }
  Reader& rect(Rect& into) {
    if (!ok_ || dbus_message_iter_get_arg_type(&it_) != DBUS_TYPE_STRUCT) {
      ok_ = false;
      return *this;
    }
    Reader inner(it_);
    dbus_int32_t x = 0, y = 0, w = 0, h = 0;
    inner.basic(DBUS_TYPE_INT32, x)
        .basic(DBUS_TYPE_INT32, y)
        .basic(DBUS_TYPE_INT32, w)
        .basic(DBUS_TYPE_INT32, h);
    // The struct must hold exactly four int32: a fifth field leaves inner short of its end and
    // fails the read.
    ok_ = inner.ok_ && inner.atEnd();
    if (ok_) into = Rect{double(x), double(y), double(w), double(h)};
    dbus_message_iter_next(&it_);
    return *this;
  }
  Reader& rects(std::vector<Rect>& into) {
    if (!ok_ || dbus_message_iter_get_arg_type(&it_) != DBUS_TYPE_ARRAY) {
      ok_ = false;
      return *this;
    }
    Reader items(it_);
    // An empty array is at its end at once and counts as read. A bad element ends the loop but
    // leaves the earlier ones in `into`, which is why readState() fills a local state.
    while (items.ok_ && !items.atEnd()) {
      Rect r;
      if (items.rect(r).ok_) into.push_back(r);
    }
    ok_ = items.ok_;
    dbus_message_iter_next(&it_);
    return *this;
  }
  bool atEnd() { return dbus_message_iter_get_arg_type(&it_) == DBUS_TYPE_INVALID; }
  bool ok() const { return ok_; }

 private:
  DBusMessageIter it_;
  bool ok_ = true;
};

// The reply of GetState, and the body of a Changed signal that carries the state:
// (bisbbu(iiii)a(iiii)is).
bool readState(DBusMessage* m, ShellState& into) {
  bool focused = false;
  ShellWindow window;
  const char* wmClass = nullptr;
  ShellState state;
  Reader r(m);
  r.flag(focused)
      .basic(DBUS_TYPE_INT32, window.pid)
      .basic(DBUS_TYPE_STRING, wmClass)
      .flag(window.fullScreen)
      .flag(window.above)
      .basic(DBUS_TYPE_UINT32, window.type)
      .rect(window.frame)
      .rects(state.monitors)
      .basic(DBUS_TYPE_INT32, state.primary);
  // An extension older than the sandboxed app id ends here.
  const char* sandboxed = nullptr;
  // Nine values are required. When a tenth follows it must be a text, or the whole message is
  // refused.
  if (r.ok() && !r.atEnd()) r.basic(DBUS_TYPE_STRING, sandboxed);
  if (!r.ok()) return false;
  window.wmClass = wmClass;
  if (sandboxed != nullptr) window.sandboxedAppId = sandboxed;
  // The window's fields are on the wire even when nothing has the focus; the leading flag alone
  // decides whether they count.
  if (focused) state.focused = std::move(window);
  into = std::move(state);
  return true;
}

DBusHandlerResult onSignal(DBusConnection*, DBusMessage* m, void* data) {
  if (dbus_message_get_type(m) != DBUS_MESSAGE_TYPE_SIGNAL) {
    return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
  }
  const bool changed = dbus_message_is_signal(m, kInterface, "Changed");
  const char* name = nullptr;
  if (!changed && dbus_message_is_signal(m, DBUS_INTERFACE_DBUS, "NameOwnerChanged")) {
    DBusMessageIter it;
    if (dbus_message_iter_init(m, &it) && dbus_message_iter_get_arg_type(&it) == DBUS_TYPE_STRING) {
      dbus_message_iter_get_basic(&it, &name);
    }
  }
  // The filter sees every signal of this connection, so the name is compared here as well as in
  // the match rule.
  if (changed || (name != nullptr && std::string(name) == kExtensionName)) {
    auto& heard = *static_cast<ShellBus::Heard*>(data);
    heard.seen = true;
    ShellState state;
    // A Changed without arguments comes from an extension that only says something changed.
    if (changed && readState(m, state)) {
      // The last signal wins. If a Changed with a state is followed in the same process() by a new
      // owner of the name, carried ends up empty and the extension has to be asked.
      heard.carried = std::move(state);
    } else {
      heard.carried.reset();
    }
  }
  // The message is left unclaimed, so other handlers on the connection still get it.
  return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
}

}  // namespace

std::shared_ptr<ShellBus> ShellBus::open(std::string& why) {
  auto connection = detail::BusConnection::open(why);
  if (!connection) return nullptr;
  std::shared_ptr<ShellBus> bus(new ShellBus());
  bus->bus_ = std::move(connection);
  return bus;
}

// Defined here because the header only declares BusConnection, and unique_ptr needs the full type
// to delete it.
ShellBus::~ShellBus() = default;

// While listening, nothing is dispatched here: onSignal() would set heard_.seen, and the next
// process() would clear it before looking, losing the signal.
Answer ShellBus::state(std::chrono::milliseconds limit, ShellState& into) {
  // The extension lives in the Shell; nothing may start it on demand.
  const auto reply = bus_->call(newCall(kExtensionName, kPath, kInterface, "GetState"), limit);
  // Messages the call put aside (such as NameAcquired) would otherwise pile up.
  if (!listening_) bus_->process();
  if (!reply) {
    // Without an owner the answer is absent, which ShellDesktop remembers until the name changes
    // hands. A timeout or other error is failed, which starts the pause in Silence.
    return reply.errorName == DBUS_ERROR_SERVICE_UNKNOWN ||
                   reply.errorName == DBUS_ERROR_NAME_HAS_NO_OWNER
               ? Answer::absent
               : Answer::failed;
  }
  return readState(reply.message.get(), into) ? Answer::state : Answer::failed;
}

bool ShellBus::hasOwner(const std::string& name, std::chrono::milliseconds limit) {
  BusMessage call = newCall("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                            "NameHasOwner");
  if (!appendTexts(call, {name.c_str()})) return false;
  const auto reply = bus_->call(call, limit);
  dbus_bool_t owned = FALSE;
  // `owned` is still FALSE when the reply is an error or holds no boolean, so each of these reads
  // as no owner.
  return reply && Reader(reply.message.get()).basic(DBUS_TYPE_BOOLEAN, owned).ok() && owned;
}

bool ShellBus::listen() {
  const std::string changed = std::string("type='signal',sender='") + kExtensionName + "',path='" +
                              kPath + "',interface='" + kInterface + "',member='Changed'";
  const std::string owner =
      std::string(
          "type='signal',sender='org.freedesktop.DBus',interface='org.freedesktop.DBus',"
          "member='NameOwnerChanged',arg0='") +
      kExtensionName + "'";
  // The filter goes in before the match rules, so that it is in place for the first signal they
  // let through. It keeps a bare pointer to heard_, which must therefore stay where it is;
  // ShellBus cannot be copied.
  if (!dbus_connection_add_filter(bus_->raw(), onSignal, &heard_, nullptr)) return false;
  if (!bus_->addMatch(changed) || !bus_->addMatch(owner)) return false;
  listening_ = true;
  return true;
}

bool ShellBus::process() {
  // Only `seen` is cleared; `carried` may still hold an older state, so it means something only
  // after a true result.
  heard_.seen = false;
  bus_->process();
  return heard_.seen;
}

int ShellBus::fd() const {
  return bus_->fd();
}

bool ShellBus::broken() const {
  return !bus_->connected();
}

}  // namespace tunelark::platform::gnome
