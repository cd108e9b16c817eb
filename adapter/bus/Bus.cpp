#include "adapter/bus/Bus.hpp"

#include <systemd/sd-bus.h>

#include <cstring>
#include <type_traits>

#include "adapter/bus/Loop.hpp"

namespace tunelark::adapter::bus {

namespace {

std::string errnoText(int negative) {
  return std::strerror(-negative);
}

// One complete type's signature, for skipping it.
std::string signatureOf(char type, const char* contents) {
  std::string s;
  if (type == SD_BUS_TYPE_STRUCT) return std::string("(") + contents + ")";
  if (type == SD_BUS_TYPE_DICT_ENTRY) return std::string("{") + contents + "}";
  s += type;
  if (type == SD_BUS_TYPE_ARRAY) s += contents;
  return s;
}

bool readValue(sd_bus_message* m, Variant& out);

bool readTexts(sd_bus_message* m, const char* contents, std::vector<std::string>& out) {
  if (sd_bus_message_enter_container(m, SD_BUS_TYPE_ARRAY, contents) <= 0) return false;
  const char* item = nullptr;
  while (sd_bus_message_read_basic(m, contents[0], &item) > 0) out.emplace_back(item);
  return sd_bus_message_exit_container(m) >= 0;
}

bool readMap(sd_bus_message* m, VariantMap& out) {
  if (sd_bus_message_enter_container(m, SD_BUS_TYPE_ARRAY, "{sv}") <= 0) return false;
  while (sd_bus_message_enter_container(m, SD_BUS_TYPE_DICT_ENTRY, "sv") > 0) {
    const char* key = nullptr;
    if (sd_bus_message_read_basic(m, SD_BUS_TYPE_STRING, &key) <= 0) return false;
    Variant value;
    if (!readValue(m, value)) return false;
    out.emplace_back(key, std::move(value));
    if (sd_bus_message_exit_container(m) < 0) return false;
  }
  return sd_bus_message_exit_container(m) >= 0;
}

// Reads one integer of the C type that `type` names into the signed or unsigned slot.
template <typename T>
bool readInteger(sd_bus_message* m, char type, Variant& out) {
  T v = 0;
  if constexpr (std::is_signed_v<T>) {
    out.kind = Variant::Kind::kInt;
    if (sd_bus_message_read_basic(m, type, &v) <= 0) return false;
    out.integer = v;
  } else {
    out.kind = Variant::Kind::kUnsigned;
    if (sd_bus_message_read_basic(m, type, &v) <= 0) return false;
    out.unsignedInteger = v;
  }
  return true;
}

// Reads the next complete value of any type; kinds the adapter does not use are skipped
// and given as kOther.
bool readValue(sd_bus_message* m, Variant& out) {
  char type = 0;
  const char* contents = nullptr;
  if (sd_bus_message_peek_type(m, &type, &contents) <= 0) return false;
  using K = Variant::Kind;
  switch (type) {
    case SD_BUS_TYPE_BOOLEAN: {
      int b = 0;
      out.kind = K::kBool;
      if (sd_bus_message_read_basic(m, type, &b) <= 0) return false;
      out.boolean = b != 0;
      return true;
    }
    case SD_BUS_TYPE_BYTE:
      return readInteger<uint8_t>(m, type, out);
    case SD_BUS_TYPE_UINT16:
      return readInteger<uint16_t>(m, type, out);
    case SD_BUS_TYPE_UINT32:
      return readInteger<uint32_t>(m, type, out);
    case SD_BUS_TYPE_UINT64:
      return readInteger<uint64_t>(m, type, out);
    case SD_BUS_TYPE_INT16:
      return readInteger<int16_t>(m, type, out);
    case SD_BUS_TYPE_INT32:
      return readInteger<int32_t>(m, type, out);
    case SD_BUS_TYPE_INT64:
      return readInteger<int64_t>(m, type, out);
    case SD_BUS_TYPE_DOUBLE: {
      out.kind = K::kDouble;
      return sd_bus_message_read_basic(m, type, &out.real) > 0;
    }
    case SD_BUS_TYPE_STRING:
    case SD_BUS_TYPE_OBJECT_PATH:
    case SD_BUS_TYPE_SIGNATURE: {
      const char* text = nullptr;
      out.kind = K::kText;
      if (sd_bus_message_read_basic(m, type, &text) <= 0) return false;
      out.text = text;
      return true;
    }
    case SD_BUS_TYPE_VARIANT: {
      if (sd_bus_message_enter_container(m, type, contents) <= 0) return false;
      if (!readValue(m, out)) return false;
      return sd_bus_message_exit_container(m) >= 0;
    }
    case SD_BUS_TYPE_ARRAY:
      if (std::strcmp(contents, "s") == 0 || std::strcmp(contents, "o") == 0) {
        out.kind = K::kTextList;
        return readTexts(m, contents, out.texts);
      }
      if (std::strcmp(contents, "{sv}") == 0) {
        out.kind = K::kMap;
        return readMap(m, out.entries);
      }
      [[fallthrough]];
    default:
      out.kind = K::kOther;
      return sd_bus_message_skip(m, signatureOf(type, contents).c_str()) >= 0;
  }
}

struct Call {
  ReplyHandler handler;
};

int onReply(sd_bus_message* reply, void* userdata, sd_bus_error* error) {
  auto* call = static_cast<Call*>(userdata);
  const sd_bus_error* failure = sd_bus_message_get_error(reply);
  if (failure == nullptr && sd_bus_error_is_set(error)) failure = error;
  Message message(reply);
  if (failure != nullptr) {
    Message none(nullptr);
    call->handler(none, failure->message != nullptr ? failure->message
                        : failure->name != nullptr  ? failure->name
                                                    : "call failed");
  } else {
    call->handler(message, "");
  }
  return 0;
}

int onSignal(sd_bus_message* message, void* userdata, sd_bus_error*) {
  Message wrapped(message);
  (*static_cast<SignalHandler*>(userdata))(wrapped);
  return 0;
}

template <typename F>
void destroyHandler(void* userdata) {
  delete static_cast<F*>(userdata);
}

}  // namespace

std::string Message::sender() const {
  const char* s = message_ ? sd_bus_message_get_sender(message_) : nullptr;
  return s ? s : "";
}

bool Message::read(std::string& text) {
  const char* s = nullptr;
  if (!message_ || sd_bus_message_read_basic(message_, SD_BUS_TYPE_STRING, &s) <= 0) {
    return false;
  }
  text = s;
  return true;
}

bool Message::read(std::int64_t& number) {
  int64_t v = 0;
  if (!message_ || sd_bus_message_read_basic(message_, SD_BUS_TYPE_INT64, &v) <= 0) return false;
  number = v;
  return true;
}

bool Message::read(std::vector<std::string>& texts) {
  return message_ && readTexts(message_, "s", texts);
}

bool Message::read(VariantMap& map) {
  return message_ && readMap(message_, map);
}

bool Message::read(Variant& value) {
  char type = 0;
  if (!message_ || sd_bus_message_peek_type(message_, &type, nullptr) <= 0 ||
      type != SD_BUS_TYPE_VARIANT) {
    return false;
  }
  return readValue(message_, value);
}

Slot::~Slot() {
  if (slot_ != nullptr) sd_bus_slot_unref(slot_);
}

Slot& Slot::operator=(Slot&& other) noexcept {
  if (this != &other) {
    if (slot_ != nullptr) sd_bus_slot_unref(slot_);
    slot_ = other.slot_;
    other.slot_ = nullptr;
  }
  return *this;
}

std::unique_ptr<Bus> Bus::openUser(Loop& loop, std::string& why) {
  sd_bus* raw = nullptr;
  int r = sd_bus_open_user(&raw);
  if (r < 0) {
    why = "the session bus cannot be reached: " + errnoText(r);
    return nullptr;
  }
  std::unique_ptr<Bus> bus(new Bus(raw));
  r = sd_bus_attach_event(raw, loop.raw(), SD_EVENT_PRIORITY_NORMAL);
  if (r < 0) {
    why = "the session bus cannot be watched: " + errnoText(r);
    return nullptr;
  }
  return bus;
}

Bus::~Bus() {
  sd_bus_detach_event(bus_);
  sd_bus_flush_close_unref(bus_);
}

Slot Bus::match(const std::string& rule, SignalHandler handler, std::string& why) {
  sd_bus_slot* slot = nullptr;
  auto* owned = new SignalHandler(std::move(handler));
  const int r = sd_bus_add_match(bus_, &slot, rule.c_str(), onSignal, owned);
  if (r < 0) {
    delete owned;
    why = "cannot watch the bus: " + errnoText(r);
    return Slot();
  }
  sd_bus_slot_set_destroy_callback(slot, destroyHandler<SignalHandler>);
  return Slot(slot);
}

Slot Bus::onDisconnect(std::function<void()> handler, std::string& why) {
  sd_bus_slot* slot = nullptr;
  auto* owned = new SignalHandler([handler = std::move(handler)](Message&) { handler(); });
  const int r =
      sd_bus_match_signal(bus_, &slot, "org.freedesktop.DBus.Local", "/org/freedesktop/DBus/Local",
                          "org.freedesktop.DBus.Local", "Disconnected", onSignal, owned);
  if (r < 0) {
    delete owned;
    why = "cannot watch the bus connection: " + errnoText(r);
    return Slot();
  }
  sd_bus_slot_set_destroy_callback(slot, destroyHandler<SignalHandler>);
  return Slot(slot);
}

void Bus::call(const std::string& destination, const std::string& path,
               const std::string& interface, const std::string& member,
               const std::vector<std::string>& args, std::chrono::milliseconds timeout,
               ReplyHandler handler) {
  sd_bus_message* m = nullptr;
  int r = sd_bus_message_new_method_call(bus_, &m, destination.c_str(), path.c_str(),
                                         interface.c_str(), member.c_str());
  for (const auto& arg : args) {
    if (r >= 0) r = sd_bus_message_append_basic(m, SD_BUS_TYPE_STRING, arg.c_str());
  }
  sd_bus_slot* slot = nullptr;
  auto* call = new Call{std::move(handler)};
  if (r >= 0) {
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(timeout).count();
    r = sd_bus_call_async(bus_, &slot, m, onReply, call, static_cast<uint64_t>(micros));
  }
  sd_bus_message_unref(m);
  if (r < 0) {
    Message none(nullptr);
    call->handler(none, "cannot call " + member + ": " + errnoText(r));
    delete call;
    return;
  }
  // The bus owns the pending call from here and deletes the handler with it.
  sd_bus_slot_set_destroy_callback(slot, destroyHandler<Call>);
  sd_bus_slot_set_floating(slot, 1);
  sd_bus_slot_unref(slot);
}

std::string Bus::callAndWait(const std::string& destination, const std::string& path,
                             const std::string& interface, const std::string& member,
                             std::chrono::milliseconds timeout) {
  sd_bus_message* m = nullptr;
  sd_bus_message* reply = nullptr;
  sd_bus_error error = SD_BUS_ERROR_NULL;
  int r = sd_bus_message_new_method_call(bus_, &m, destination.c_str(), path.c_str(),
                                         interface.c_str(), member.c_str());
  std::string result;
  if (r >= 0) {
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(timeout).count();
    r = sd_bus_call(bus_, m, static_cast<uint64_t>(micros), &error, &reply);
  }
  if (r < 0) {
    result = error.message != nullptr ? error.message
             : error.name != nullptr  ? error.name
                                      : errnoText(r);
  }
  sd_bus_error_free(&error);
  sd_bus_message_unref(reply);
  sd_bus_message_unref(m);
  return result;
}

}  // namespace tunelark::adapter::bus
