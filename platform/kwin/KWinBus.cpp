/*
 * Runs a script inside KWin over the session bus and receives what KWin reports back. open()
 * connects and offers an object with a Report method; findScripting() records which connection is
 * KWin's and must succeed before runScript(), since a report from any other sender is dropped. The
 * handlers run inside process(), which wait() also uses; they fill report_, kwinLost_ and
 * arrived_, and process() returns arrived_ to say that there is something to look at.
 */
#include "platform/kwin/KWinBus.hpp"

#include <systemd/sd-bus.h>

#include <cstdint>

#include "platform/detail/SdBusCall.hpp"

namespace tunelark::platform::kwin {

namespace {

constexpr const char* kReportPath = "/org/tunelark/KWinReport";
constexpr const char* kReportInterface = "org.tunelark.KWinReport1";
constexpr const char* kScriptingInterface = "org.kde.kwin.Scripting";

using CallParts = detail::BusCallParts;
using detail::busMicros;

// A call to KWin, which nothing may start on demand.
int newKWinCall(sd_bus* bus, CallParts& parts, const char* path, const char* interface,
                const char* member) {
  const int r =
      sd_bus_message_new_method_call(bus, &parts.call, kKWinName, path, interface, member);
  return r < 0 ? r : sd_bus_message_set_auto_start(parts.call, 0);
}

}  // namespace

// The handlers get a raw pointer to this object, which holds because the destructor closes the
// connection they hang on.
std::unique_ptr<KWinBus> KWinBus::open() {
  sd_bus* raw = nullptr;
  if (sd_bus_open_user(&raw) < 0) return nullptr;
  std::unique_ptr<KWinBus> bus(new KWinBus());
  bus->bus_ = raw;
  auto onMessage = [](sd_bus_message* m, void* data, sd_bus_error*) -> int {
    auto* self = static_cast<KWinBus*>(data);
    if (sd_bus_message_is_method_call(m, kReportInterface, "Report") <= 0) return 0;
    const char* sender = sd_bus_message_get_sender(m);
    const char* text = nullptr;
    // Only KWin's own reports count: any program of the user may call this object.
    if (sender != nullptr && sender == self->kwinOwner_ && sd_bus_message_read(m, "s", &text) > 0) {
      self->report_ = text;
      self->arrived_ = true;
    }
    sd_bus_reply_method_return(m, "");
    return 1;
  };
  if (sd_bus_add_object(raw, &bus->object_, kReportPath, onMessage, bus.get()) < 0) {
    return nullptr;
  }
  const std::string owner =
      std::string(
          "type='signal',sender='org.freedesktop.DBus',interface='org.freedesktop.DBus',"
          "member='NameOwnerChanged',arg0='") +
      kKWinName + "'";
  auto onOwner = [](sd_bus_message*, void* data, sd_bus_error*) -> int {
    auto* self = static_cast<KWinBus*>(data);
    // Before findScripting() has stored an owner there is nothing to lose, so KWin's first
    // appearance only sets arrived_.
    self->kwinLost_ = !self->kwinOwner_.empty();
    self->arrived_ = true;
    return 0;
  };
  if (sd_bus_add_match(raw, nullptr, owner.c_str(), onOwner, bus.get()) < 0) return nullptr;
  return bus;
}

KWinBus::~KWinBus() {
  sd_bus_slot_unref(object_);
  sd_bus_flush_close_unref(bus_);
}

// Stores KWin's unique name, for example :1.42, because that is what a message carries as its
// sender. If KWin restarts as :1.97, its reports are dropped until this runs again. Scripting
// counts as found when its interface name occurs in the introspection XML.
bool KWinBus::findScripting(std::chrono::milliseconds limit) {
  {
    CallParts parts;
    int r = sd_bus_message_new_method_call(bus_, &parts.call, "org.freedesktop.DBus",
                                           "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                           "GetNameOwner");
    if (r >= 0) r = sd_bus_message_append(parts.call, "s", kKWinName);
    if (r >= 0) r = sd_bus_call(bus_, parts.call, busMicros(limit), &parts.error, &parts.reply);
    const char* owner = nullptr;
    if (r >= 0) r = sd_bus_message_read(parts.reply, "s", &owner);
    if (r <= 0) return false;
    kwinOwner_ = owner;
    kwinLost_ = false;
  }
  CallParts parts;
  int r =
      newKWinCall(bus_, parts, "/Scripting", "org.freedesktop.DBus.Introspectable", "Introspect");
  if (r >= 0) r = sd_bus_call(bus_, parts.call, busMicros(limit), &parts.error, &parts.reply);
  const char* xml = nullptr;
  if (r >= 0) r = sd_bus_message_read(parts.reply, "s", &xml);
  return r > 0 && std::string(xml).find(kScriptingInterface) != std::string::npos;
}

// True means that the run call was answered without an error, not that a report has come. Each of
// up to four calls has its own limit, so with 500 ms this can block for about 2 seconds.
bool KWinBus::runScript(const std::string& file, const std::string& plugin,
                        std::chrono::milliseconds limit) {
  {
    // A script of the same name from an earlier run would make the load fail.
    CallParts parts;
    int r = newKWinCall(bus_, parts, "/Scripting", kScriptingInterface, "unloadScript");
    if (r >= 0) r = sd_bus_message_append(parts.call, "s", plugin.c_str());
    if (r >= 0) r = sd_bus_call(bus_, parts.call, busMicros(limit), &parts.error, &parts.reply);
    if (r < 0) return false;
  }
  std::int32_t id = -1;
  {
    CallParts parts;
    int r = newKWinCall(bus_, parts, "/Scripting", kScriptingInterface, "loadScript");
    if (r >= 0) r = sd_bus_message_append(parts.call, "ss", file.c_str(), plugin.c_str());
    if (r >= 0) r = sd_bus_call(bus_, parts.call, busMicros(limit), &parts.error, &parts.reply);
    if (r >= 0) r = sd_bus_message_read(parts.reply, "i", &id);
    // KWin signals a script it couldn't load with a negative id in a normal reply, so checking r
    // alone isn't enough.
    if (r <= 0 || id < 0) return false;
  }
  // KWin 5 puts the script at /<id>, KWin 6 at /Scripting/Script<id>.
  const std::string number = std::to_string(id);
  std::string paths[2] = {std::string("/Scripting/Script"), std::string("/")};
  // With id 3 this tries /Scripting/Script3 first, and an error there leads on to /3.
  for (auto& path : paths) {
    path.append(number);
    CallParts parts;
    int r = newKWinCall(bus_, parts, path.c_str(), "org.kde.kwin.Script", "run");
    if (r >= 0) r = sd_bus_call(bus_, parts.call, busMicros(limit), &parts.error, &parts.reply);
    if (r >= 0) return true;
  }
  return false;
}

// Sends without waiting for a reply and flushes at once, so the request leaves even if process()
// isn't called again.
void KWinBus::unloadScript(const std::string& plugin) {
  CallParts parts;
  int r = newKWinCall(bus_, parts, "/Scripting", kScriptingInterface, "unloadScript");
  if (r >= 0) r = sd_bus_message_append(parts.call, "s", plugin.c_str());
  if (r >= 0) r = sd_bus_send(bus_, parts.call, nullptr);
  sd_bus_flush(bus_);
}

std::string KWinBus::uniqueName() const {
  const char* name = nullptr;
  if (sd_bus_get_unique_name(bus_, &name) < 0 || name == nullptr) return {};
  return name;
}

bool KWinBus::process() {
  arrived_ = false;
  while (sd_bus_process(bus_, nullptr) > 0) {
  }
  return arrived_;
}

// Drains first because a message that an earlier call has already read into the queue is due now.
// Any bus message can end the wait, so false may come before the limit is over.
bool KWinBus::wait(std::chrono::milliseconds limit) {
  if (process()) return true;
  if (sd_bus_wait(bus_, busMicros(limit)) < 0) return false;
  return process();
}

int KWinBus::fd() const {
  return sd_bus_get_fd(bus_);
}

bool KWinBus::broken() const {
  return sd_bus_is_open(bus_) <= 0;
}

}  // namespace tunelark::platform::kwin
