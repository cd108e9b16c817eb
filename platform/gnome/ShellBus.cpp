/*
 * Asks a GNOME Shell extension for the focused window and the monitors over the session bus, and
 * notices when that answer may have changed. open() connects, and state() makes one blocking call
 * and turns the reply into a ShellState through readState(). After listen(), signals set seen_,
 * which process() clears, lets the handlers refill and returns, so a caller can watch fd() and ask
 * for the state again only when process() gives true. Destroying the object closes the connection.
 */
#include "platform/gnome/ShellBus.hpp"

#include <systemd/sd-bus.h>

#include <cstring>

#include "platform/detail/SdBusCall.hpp"

namespace tunelark::platform::gnome {

namespace {

constexpr const char* kPath = "/org/tunelark/Desktop";
constexpr const char* kInterface = "org.tunelark.Desktop1";

using CallParts = detail::BusCallParts;
using detail::busMicros;

bool readRect(sd_bus_message* m, Rect& into) {
  std::int32_t x = 0, y = 0, w = 0, h = 0;
  if (sd_bus_message_read(m, "(iiii)", &x, &y, &w, &h) <= 0) return false;
  into = Rect{double(x), double(y), double(w), double(h)};
  return true;
}

// Reads the reply strictly in the order of its signature, bisbbu(iiii)a(iiii)i with an optional s
// at the end. A failure up to the focused window's frame leaves `into` as it was; a later one
// leaves it partly filled, so its content counts only when this returns true.
bool readState(sd_bus_message* m, ShellState& into) {
  // sd-bus writes a D-Bus boolean as an int, so these can't be bool.
  int focused = 0, fullScreen = 0, above = 0;
  ShellWindow window;
  const char* wmClass = nullptr;
  if (sd_bus_message_read(m, "bisbbu", &focused, &window.pid, &wmClass, &fullScreen, &above,
                          &window.type) <= 0) {
    return false;
  }
  window.wmClass = wmClass;
  window.fullScreen = fullScreen != 0;
  window.above = above != 0;
  if (!readRect(m, window.frame)) return false;
  into = ShellState{};
  // The window fields are in the message even when nothing has focus; they are read to keep the
  // position right and then dropped.
  if (focused != 0) into.focused = std::move(window);
  if (sd_bus_message_enter_container(m, SD_BUS_TYPE_ARRAY, "(iiii)") <= 0) return false;
  for (;;) {
    const int end = sd_bus_message_at_end(m, 0);
    if (end < 0) return false;
    if (end > 0) break;
    Rect monitor;
    if (!readRect(m, monitor)) return false;
    into.monitors.push_back(monitor);
  }
  if (sd_bus_message_exit_container(m) < 0) return false;
  if (sd_bus_message_read(m, "i", &into.primary) <= 0) return false;
  // An extension older than the sandboxed app id ends here.
  if (sd_bus_message_at_end(m, 0) > 0) return true;
  const char* sandboxed = nullptr;
  if (sd_bus_message_read(m, "s", &sandboxed) <= 0) return false;
  if (into.focused) into.focused->sandboxedAppId = sandboxed;
  return true;
}

}  // namespace

std::shared_ptr<ShellBus> ShellBus::open(std::string& why) {
  sd_bus* raw = nullptr;
  const int r = sd_bus_open_user(&raw);
  if (r < 0) {
    why = std::string("no session bus: ") + std::strerror(-r);
    return nullptr;
  }
  std::shared_ptr<ShellBus> bus(new ShellBus());
  bus->bus_ = raw;
  return bus;
}

ShellBus::~ShellBus() {
  sd_bus_flush_close_unref(bus_);
}

// The answer is absent only when the bus says that nobody owns the extension's name; a timeout,
// another error or an unreadable reply gives failed.
Answer ShellBus::state(std::chrono::milliseconds limit, ShellState& into) {
  CallParts parts;
  int r = sd_bus_message_new_method_call(bus_, &parts.call, kExtensionName, kPath, kInterface,
                                         "GetState");
  // The extension lives in the Shell; nothing may start it on demand.
  if (r >= 0) r = sd_bus_message_set_auto_start(parts.call, 0);
  if (r >= 0) r = sd_bus_call(bus_, parts.call, busMicros(limit), &parts.error, &parts.reply);
  // Messages the call put aside (such as NameAcquired) would otherwise pile up.
  if (!listening_) {
    // While listening, these messages must stay queued: running the handlers here would set seen_,
    // and process() clears it first, so a change would be lost.
    while (sd_bus_process(bus_, nullptr) > 0) {
    }
  }
  if (r < 0) {
    return sd_bus_error_has_names(&parts.error, SD_BUS_ERROR_SERVICE_UNKNOWN,
                                  SD_BUS_ERROR_NAME_HAS_NO_OWNER)
               ? Answer::absent
               : Answer::failed;
  }
  return readState(parts.reply, into) ? Answer::state : Answer::failed;
}

bool ShellBus::hasOwner(const std::string& name, std::chrono::milliseconds limit) {
  CallParts parts;
  int r = sd_bus_message_new_method_call(bus_, &parts.call, "org.freedesktop.DBus",
                                         "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                         "NameHasOwner");
  if (r >= 0) r = sd_bus_message_append(parts.call, "s", name.c_str());
  if (r >= 0) r = sd_bus_call(bus_, parts.call, busMicros(limit), &parts.error, &parts.reply);
  int owned = 0;
  if (r >= 0) r = sd_bus_message_read(parts.reply, "b", &owned);
  return r > 0 && owned != 0;
}

bool ShellBus::listen() {
  auto onSignal = [](sd_bus_message*, void* self, sd_bus_error*) {
    static_cast<ShellBus*>(self)->seen_ = true;
    return 0;
  };
  const std::string changed = std::string("type='signal',sender='") + kExtensionName + "',path='" +
                              kPath + "',interface='" + kInterface + "',member='Changed'";
  // The extension's name gaining or losing its owner counts as a change too, because state() then
  // answers differently.
  const std::string owner =
      std::string(
          "type='signal',sender='org.freedesktop.DBus',interface='org.freedesktop.DBus',"
          "member='NameOwnerChanged',arg0='") +
      kExtensionName + "'";
  // Floating matches: they live as long as the connection.
  if (sd_bus_add_match(bus_, nullptr, changed.c_str(), onSignal, this) < 0) return false;
  if (sd_bus_add_match(bus_, nullptr, owner.c_str(), onSignal, this) < 0) return false;
  listening_ = true;
  return true;
}

bool ShellBus::process() {
  seen_ = false;
  while (sd_bus_process(bus_, nullptr) > 0) {
  }
  return seen_;
}

int ShellBus::fd() const {
  return sd_bus_get_fd(bus_);
}

bool ShellBus::broken() const {
  return sd_bus_is_open(bus_) <= 0;
}

}  // namespace tunelark::platform::gnome
