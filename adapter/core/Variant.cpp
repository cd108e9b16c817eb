/*
 * Reads a Variant as a number or text according to its kind, giving nothing where the kind does
 * not fit, and looks up dictionary entries by name.
 */
#include "adapter/core/Variant.hpp"

#include <cmath>
#include <limits>

namespace tunelark::adapter {

Variant::Variant() = default;
Variant::Variant(const Variant&) = default;
Variant::Variant(Variant&&) noexcept = default;
Variant& Variant::operator=(const Variant&) = default;
Variant& Variant::operator=(Variant&&) noexcept = default;
Variant::~Variant() = default;

std::optional<std::int64_t> Variant::asInteger() const {
  switch (kind) {
    case Kind::kInt:
      return integer;
    case Kind::kUnsigned:
      // Values from 2^63 up give nothing instead of wrapping to a negative number.
      if (unsignedInteger > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return std::nullopt;
      }
      return static_cast<std::int64_t>(unsignedInteger);
    case Kind::kDouble:
      // 2^63 itself does not fit; the bound is exact as a double.
      if (!std::isfinite(real) || std::fabs(real) >= 9223372036854775808.0) return std::nullopt;
      // The range check has to come first, as converting a double that does not fit is undefined
      // behaviour. The cast cuts toward zero: -2.7 becomes -2.
      return static_cast<std::int64_t>(real);
    default:
      return std::nullopt;
  }
}

std::optional<double> Variant::asDouble() const {
  switch (kind) {
    case Kind::kInt:
      return static_cast<double>(integer);
    case Kind::kUnsigned:
      return static_cast<double>(unsignedInteger);
    case Kind::kDouble:
      return real;
    default:
      return std::nullopt;
  }
}

std::optional<std::string> Variant::asText() const {
  if (kind == Kind::kText) return text;
  return std::nullopt;
}

const Variant* find(const VariantMap& map, std::string_view key) {
  // The first of several equal names wins. The pointer leads into `map` and is valid only while
  // the map lives unchanged.
  for (const auto& [name, value] : map) {
    if (name == key) return &value;
  }
  return nullptr;
}

}  // namespace tunelark::adapter
