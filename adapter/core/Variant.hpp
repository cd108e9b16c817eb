// A D-Bus value as the adapter reads it, free of any bus library, so that the meaning of
// player properties can be worked out and tested without a bus.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tunelark::adapter {

struct Variant;
// An a{sv} dictionary, entries in the order they came.
using VariantMap = std::vector<std::pair<std::string, Variant>>;

struct Variant {
  // The kinds the adapter reads; every other D-Bus type arrives as kOther.
  enum class Kind { kOther, kBool, kInt, kUnsigned, kDouble, kText, kTextList, kMap };
  Kind kind = Kind::kOther;
  bool boolean = false;
  std::int64_t integer = 0;           // kInt: n, i, x
  std::uint64_t unsignedInteger = 0;  // kUnsigned: y, q, u, t
  double real = 0;
  std::string text;                // kText: s, o, g
  std::vector<std::string> texts;  // kTextList: as, ao
  VariantMap entries;              // kMap: a{sv}

  // Declared here and made where Variant is complete: clang checks the entries' pair
  // type while the class is still being defined.
  Variant();
  Variant(const Variant&);
  Variant(Variant&&) noexcept;
  Variant& operator=(const Variant&);
  Variant& operator=(Variant&&) noexcept;
  ~Variant();

  // The value as a whole number (integers of either sign, and doubles truncated), if it
  // is a number that fits.
  std::optional<std::int64_t> asInteger() const;
  std::optional<double> asDouble() const;
  std::optional<std::string> asText() const;
};

// The entry named `key` in `map`, or nothing.
const Variant* find(const VariantMap& map, std::string_view key);

}  // namespace tunelark::adapter
