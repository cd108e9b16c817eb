/*
 * Has KWin run a script and receives what that script reports as method calls on the same bus
 * connection. open() installs the message filter, findScripting() learns which connection is KWin,
 * and runScript() loads and starts the script. findScripting() must come first, since the filter
 * accepts a report only from the owner it recorded. Reports and owner changes reach the object
 * while process() or wait() runs, and both return whether one arrived.
 */
#include "platform/desktop/kwin/KWinBus.hpp"

#include <cstdint>

#include "platform/bus/BusConnection.hpp"

namespace tunelark::platform::kwin {

namespace {

constexpr const char* kReportPath = "/org/tunelark/KWinReport";
constexpr const char* kReportInterface = "org.tunelark.KWinReport1";
constexpr const char* kScriptingInterface = "org.kde.kwin.Scripting";

using detail::appendTexts;
using detail::BusMessage;
using detail::newCall;

// The first argument of `message` when it is a text.
const char* firstText(DBusMessage* message) {
  DBusMessageIter it;
  if (!dbus_message_iter_init(message, &it) ||
      dbus_message_iter_get_arg_type(&it) != DBUS_TYPE_STRING) {
    return nullptr;
  }
  // The text belongs to the message: callers copy or search it while they still hold the reply.
  const char* text = nullptr;
  dbus_message_iter_get_basic(&it, &text);
  return text;
}

}  // namespace

std::unique_ptr<KWinBus> KWinBus::open() {
  std::string why;
  auto connection = detail::BusConnection::open(why);
  if (!connection) return nullptr;
  std::unique_ptr<KWinBus> bus(new KWinBus());
  bus->bus_ = std::move(connection);
  // libdbus takes a plain function, so the lambda captures nothing and gets the object through
  // `data`. That pointer stays good when the unique_ptr is moved, as the object itself does not
  // move.
  auto onMessage = [](DBusConnection* c, DBusMessage* m, void* data) -> DBusHandlerResult {
    auto* self = static_cast<KWinBus*>(data);
    if (dbus_message_is_signal(m, DBUS_INTERFACE_DBUS, "NameOwnerChanged")) {
      const char* name = firstText(m);
      if (name == nullptr || std::string(name) != kKWinName) {
        return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
      }
      // Before findScripting() has recorded an owner there is none to lose, so KWin's first
      // appearance counts as an arrival but not as a loss. The recorded owner is kept: a restarted
      // KWin has a new unique name, and its reports are ignored until findScripting() runs again.
      self->kwinLost_ = !self->kwinOwner_.empty();
      self->arrived_ = true;
      return DBUS_HANDLER_RESULT_HANDLED;
    }
    if (!dbus_message_is_method_call(m, kReportInterface, "Report") ||
        !dbus_message_has_path(m, kReportPath)) {
      return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
    }
    const char* sender = dbus_message_get_sender(m);
    const char* text = firstText(m);
    // Only KWin's own reports count: any program of the user may call this object.
    if (sender != nullptr && sender == self->kwinOwner_ && text != nullptr) {
      // A later report replaces an earlier one; several handled in one process() leave only the
      // last.
      self->report_ = text;
      self->arrived_ = true;
    }
    // Ignored reports get the empty reply too, so that no caller waits for its timeout.
    BusMessage reply(dbus_message_new_method_return(m));
    if (reply) dbus_connection_send(c, reply.get(), nullptr);
    return DBUS_HANDLER_RESULT_HANDLED;
  };
  if (!dbus_connection_add_filter(bus->bus_->raw(), onMessage, bus.get(), nullptr)) return nullptr;
  const std::string owner =
      std::string(
          "type='signal',sender='org.freedesktop.DBus',interface='org.freedesktop.DBus',"
          "member='NameOwnerChanged',arg0='") +
      kKWinName + "'";
  if (!bus->bus_->addMatch(owner)) return nullptr;
  return bus;
}

KWinBus::~KWinBus() = default;

// Makes two calls, each with its own `limit`, so 1000 ms can mean a wait of about 2 s. The owner
// stays recorded even when the second call fails.
bool KWinBus::findScripting(std::chrono::milliseconds limit) {
  {
    BusMessage call = newCall("org.freedesktop.DBus", "/org/freedesktop/DBus",
                              "org.freedesktop.DBus", "GetNameOwner");
    if (!appendTexts(call, {kKWinName})) return false;
    const auto reply = bus_->call(call, limit);
    const char* owner = reply ? firstText(reply.message.get()) : nullptr;
    if (owner == nullptr) return false;
    kwinOwner_ = owner;
    kwinLost_ = false;
  }
  const auto reply = bus_->call(
      newCall(kKWinName, "/Scripting", "org.freedesktop.DBus.Introspectable", "Introspect"), limit);
  const char* xml = reply ? firstText(reply.message.get()) : nullptr;
  // The introspection XML is not parsed: finding the interface's name anywhere in it is enough.
  return xml != nullptr && std::string(xml).find(kScriptingInterface) != std::string::npos;
}

bool KWinBus::runScript(const std::string& file, const std::string& plugin,
                        std::chrono::milliseconds limit) {
  {
    // A script of the same name from an earlier run would make the load fail.
    BusMessage call = newCall(kKWinName, "/Scripting", kScriptingInterface, "unloadScript");
    // Only a failed call stops here; what the reply says about the unloading is not read.
    if (!appendTexts(call, {plugin.c_str()}) || !bus_->call(call, limit)) return false;
  }
  std::int32_t id = -1;
  {
    BusMessage call = newCall(kKWinName, "/Scripting", kScriptingInterface, "loadScript");
    if (!appendTexts(call, {file.c_str(), plugin.c_str()})) return false;
    const auto reply = bus_->call(call, limit);
    DBusMessageIter it;
    if (!reply || !dbus_message_iter_init(reply.message.get(), &it) ||
        dbus_message_iter_get_arg_type(&it) != DBUS_TYPE_INT32) {
      return false;
    }
    dbus_message_iter_get_basic(&it, &id);
    // A negative id is KWin's way to say that it loaded nothing, although the call itself
    // succeeded.
    if (id < 0) return false;
  }
  // KWin 5 puts the script at /<id>, KWin 6 at /Scripting/Script<id>.
  const std::string number = std::to_string(id);
  // Loading does not start the script; run does. With id 3 this tries /Scripting/Script3 and then
  // /3, and an error from the first path simply leads on to the second.
  for (const std::string& path : {"/Scripting/Script" + number, "/" + number}) {
    if (bus_->call(newCall(kKWinName, path.c_str(), "org.kde.kwin.Script", "run"), limit)) {
      return true;
    }
  }
  return false;
}

void KWinBus::unloadScript(const std::string& plugin) {
  BusMessage call = newCall(kKWinName, "/Scripting", kScriptingInterface, "unloadScript");
  // No reply is looked at, so a failed unload goes unnoticed by the caller.
  if (appendTexts(call, {plugin.c_str()})) bus_->send(call);
}

std::string KWinBus::uniqueName() const {
  return bus_->uniqueName();
}

bool KWinBus::process() {
  // Cleared first, so that the result speaks of this round alone. A report from anyone but KWin
  // leaves it false.
  arrived_ = false;
  bus_->process();
  return arrived_;
}

bool KWinBus::wait(std::chrono::milliseconds limit) {
  // What is already waiting is handled first, so a report that came earlier is returned without
  // blocking for `limit`.
  if (process()) return true;
  arrived_ = false;
  bus_->wait(limit);
  return arrived_;
}

int KWinBus::fd() const {
  return bus_->fd();
}

bool KWinBus::broken() const {
  return !bus_->connected();
}

}  // namespace tunelark::platform::kwin
