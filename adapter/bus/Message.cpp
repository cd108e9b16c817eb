// Reading received messages with libdbus's iterators.
#include <dbus/dbus.h>

#include <cstring>

#include "adapter/bus/Bus.hpp"

namespace tunelark::adapter::bus {

// The read position, shared by the read() overloads so that each goes on where the last one
// stopped. hasArgs stays false for a null message or one without arguments, and `iter` must not be
// used then.
struct Message::Reader {
  DBusMessageIter iter;
  bool hasArgs = false;
};

namespace {

// Declared early because readMap() and readValue() call each other: a map's values may themselves
// be maps.
bool readValue(DBusMessageIter& it, Variant& out);

// Reads an array of texts (as, ao) at `it` and steps past it.
bool readTexts(DBusMessageIter& it, std::vector<std::string>& out) {
  DBusMessageIter items;
  // The child iterator walks the elements while `it` stays on the array, so a single step at the
  // end passes the whole array.
  dbus_message_iter_recurse(&it, &items);
  for (;;) {
    const int type = dbus_message_iter_get_arg_type(&items);
    if (type == DBUS_TYPE_INVALID) break;
    if (type != DBUS_TYPE_STRING && type != DBUS_TYPE_OBJECT_PATH) return false;
    const char* text = nullptr;
    dbus_message_iter_get_basic(&items, &text);
    // `text` points into the message's own memory; the string made here is a copy that outlives
    // it.
    out.emplace_back(text);
    dbus_message_iter_next(&items);
  }
  dbus_message_iter_next(&it);
  return true;
}

// Reads an a{sv} at `it` and steps past it.
bool readMap(DBusMessageIter& it, VariantMap& out) {
  DBusMessageIter entries;
  dbus_message_iter_recurse(&it, &entries);
  // An empty map has no entry to stop at, so the loop is skipped and the read succeeds with
  // nothing added.
  while (dbus_message_iter_get_arg_type(&entries) == DBUS_TYPE_DICT_ENTRY) {
    DBusMessageIter entry;
    dbus_message_iter_recurse(&entries, &entry);
    if (dbus_message_iter_get_arg_type(&entry) != DBUS_TYPE_STRING) return false;
    const char* key = nullptr;
    dbus_message_iter_get_basic(&entry, &key);
    dbus_message_iter_next(&entry);
    Variant value;
    if (!readValue(entry, value)) return false;
    // Entries are appended in the order sent, with no check for repeated keys.
    out.emplace_back(key, std::move(value));
    dbus_message_iter_next(&entries);
  }
  dbus_message_iter_next(&it);
  return true;
}

// The signature of the value at `it`, such as "a{sv}".
std::string signatureAt(DBusMessageIter& it) {
  char* raw = dbus_message_iter_get_signature(&it);
  std::string signature = raw != nullptr ? raw : "";
  // libdbus allocates the signature, so it goes back through dbus_free(). Null means memory ran
  // out, and the empty text then equals no signature the callers test for.
  dbus_free(raw);
  return signature;
}

// T must be the C type libdbus uses for the current argument, because the value is written through
// an untyped pointer. A dbus_bool_t takes 4 bytes, for example, and would overrun a C++ bool.
template <typename T>
T basicAt(DBusMessageIter& it) {
  T value{};
  dbus_message_iter_get_basic(&it, &value);
  return value;
}

// Reads the next complete value of any type and steps past it; kinds the adapter does not
// use are skipped and given as kOther.
bool readValue(DBusMessageIter& it, Variant& out) {
  using K = Variant::Kind;
  const int type = dbus_message_iter_get_arg_type(&it);
  switch (type) {
    case DBUS_TYPE_INVALID:
      return false;
    case DBUS_TYPE_BOOLEAN:
      out.kind = K::kBool;
      out.boolean = basicAt<dbus_bool_t>(it) != 0;
      break;
    case DBUS_TYPE_BYTE:
      out.kind = K::kUnsigned;
      out.unsignedInteger = basicAt<unsigned char>(it);
      break;
    case DBUS_TYPE_UINT16:
      out.kind = K::kUnsigned;
      out.unsignedInteger = basicAt<dbus_uint16_t>(it);
      break;
    case DBUS_TYPE_UINT32:
      out.kind = K::kUnsigned;
      out.unsignedInteger = basicAt<dbus_uint32_t>(it);
      break;
    case DBUS_TYPE_UINT64:
      out.kind = K::kUnsigned;
      out.unsignedInteger = basicAt<dbus_uint64_t>(it);
      break;
    case DBUS_TYPE_INT16:
      out.kind = K::kInt;
      out.integer = basicAt<dbus_int16_t>(it);
      break;
    case DBUS_TYPE_INT32:
      out.kind = K::kInt;
      out.integer = basicAt<dbus_int32_t>(it);
      break;
    case DBUS_TYPE_INT64:
      out.kind = K::kInt;
      out.integer = basicAt<dbus_int64_t>(it);
      break;
    case DBUS_TYPE_DOUBLE:
      out.kind = K::kDouble;
      out.real = basicAt<double>(it);
      break;
    case DBUS_TYPE_STRING:
    case DBUS_TYPE_OBJECT_PATH:
    case DBUS_TYPE_SIGNATURE:
      out.kind = K::kText;
      out.text = basicAt<const char*>(it);
      break;
    case DBUS_TYPE_VARIANT: {
      DBusMessageIter inner;
      dbus_message_iter_recurse(&it, &inner);
      // Variants are unwrapped: `out` takes the kind of the content, so a variant holding a
      // variant holding 5 reads as plain 5. Only `inner` has moved; the step past the outer
      // variant comes after the switch.
      if (!readValue(inner, out)) return false;
      break;
    }
    case DBUS_TYPE_ARRAY: {
      const std::string signature = signatureAt(it);
      if (signature == "as" || signature == "ao") {
        out.kind = K::kTextList;
        // Returns directly because readTexts() has already stepped past the array; the shared step
        // below would skip the value after it.
        return readTexts(it, out.texts);
      }
      if (signature == "a{sv}") {
        out.kind = K::kMap;
        return readMap(it, out.entries);
      }
      out.kind = K::kOther;
      break;
    }
    default:
      out.kind = K::kOther;
      break;
  }
  // Steps over one complete value, so an array or struct left unread as kOther is passed whole.
  dbus_message_iter_next(&it);
  return true;
}

}  // namespace

// Borrows the message without taking a reference, so its owner must keep it alive as long as this
// object. A second Message on the same pointer starts again at the first argument.
Message::Message(DBusMessage* message) : message_(message), reader_(new Reader()) {
  if (message_ != nullptr) reader_->hasArgs = dbus_message_iter_init(message_, &reader_->iter);
}

// Defined here because unique_ptr needs the complete Reader to delete it.
Message::~Message() = default;

std::string Message::sender() const {
  const char* s = message_ ? dbus_message_get_sender(message_) : nullptr;
  return s ? s : "";
}

std::string Message::errorName() const {
  const char* name = message_ ? dbus_message_get_error_name(message_) : nullptr;
  return name ? name : "";
}

namespace {

// DBUS_TYPE_INVALID equals none of the types that read() tests for, so a null, empty or fully read
// message makes each overload give false.
int nextType(Message::Reader& r) {
  return r.hasArgs ? dbus_message_iter_get_arg_type(&r.iter) : DBUS_TYPE_INVALID;
}

}  // namespace

bool Message::read(std::string& text) {
  // Stricter than readValue(): an object path or a signature is not taken as text here.
  if (nextType(*reader_) != DBUS_TYPE_STRING) return false;
  text = basicAt<const char*>(reader_->iter);
  dbus_message_iter_next(&reader_->iter);
  return true;
}

bool Message::read(std::int64_t& number) {
  // Narrower integers are refused, not widened; an INT32 argument gives false and stays unread.
  if (nextType(*reader_) != DBUS_TYPE_INT64) return false;
  number = basicAt<dbus_int64_t>(reader_->iter);
  dbus_message_iter_next(&reader_->iter);
  return true;
}

bool Message::read(std::vector<std::string>& texts) {
  // All arrays share one type code, so the signature decides before the iterator moves. Texts are
  // added after those already in `texts`.
  if (nextType(*reader_) != DBUS_TYPE_ARRAY || signatureAt(reader_->iter) != "as") return false;
  return readTexts(reader_->iter, texts);
}

bool Message::read(VariantMap& map) {
  if (nextType(*reader_) != DBUS_TYPE_ARRAY || signatureAt(reader_->iter) != "a{sv}") {
    return false;
  }
  return readMap(reader_->iter, map);
}

bool Message::read(Variant& value) {
  if (nextType(*reader_) != DBUS_TYPE_VARIANT) return false;
  return readValue(reader_->iter, value);
}

}  // namespace tunelark::adapter::bus
