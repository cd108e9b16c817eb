/*
 * Turns Base64 text into bytes through a lookup table built at compile time. The decoder sizes its
 * result for the full length, runs through all groups but the last in a loop that only collects
 * errors, then treats the last group apart because padding may stand there. The surplus bytes are
 * cut off at the end.
 */
#include "platform/Base64.hpp"

#include <array>
#include <cstdint>

namespace tunelark::platform {

namespace {

// Alphabet values stop at 63, so the top bit is set in this marker alone.
constexpr std::uint8_t kBad = 0xFF;

constexpr std::array<std::uint8_t, 256> makeTable() {
  std::array<std::uint8_t, 256> table{};
  for (auto& entry : table) entry = kBad;
  constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (std::size_t i = 0; i < kAlphabet.size(); ++i) {
    table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::uint8_t>(i);
  }
  return table;
}

constexpr auto kTable = makeTable();

}  // namespace

std::optional<std::string> decodeBase64(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::size_t padding = 0;
  // The length check guarantees at least four characters here, so looking at the second last is in
  // range.
  if (!text.empty() && text.back() == '=') padding = text[text.size() - 2] == '=' ? 2 : 1;
  const std::size_t full = text.empty() ? 0 : text.size() / 4 - 1;
  std::string bytes;
  bytes.resize(text.size() / 4 * 3);
  const auto* in = reinterpret_cast<const unsigned char*>(text.data());
  auto* out = reinterpret_cast<unsigned char*>(bytes.data());
  std::uint8_t bad = 0;
  // Whole groups: the table's 0xFF marks any character outside the alphabet; one check
  // after the loop keeps the loop free of branches.
  for (std::size_t group = 0; group < full; ++group, in += 4, out += 3) {
    const std::uint8_t a = kTable[in[0]], b = kTable[in[1]], c = kTable[in[2]], d = kTable[in[3]];
    // An "=" in these groups also maps to the marker, so early padding fails.
    bad |= (a | b | c | d) & 0x80;
    const std::uint32_t v =
        (std::uint32_t{a} << 18) | (std::uint32_t{b} << 12) | (std::uint32_t{c} << 6) | d;
    out[0] = static_cast<unsigned char>(v >> 16);
    out[1] = static_cast<unsigned char>(v >> 8);
    out[2] = static_cast<unsigned char>(v);
  }
  if (bad != 0) return std::nullopt;
  if (text.empty()) return bytes;
  // The last group, which may carry the padding.
  std::array<std::uint8_t, 4> last{};
  // For "QQ==" two characters are looked up, each 16, giving 0x410000. Three bytes are written and
  // two dropped, which leaves "A". In "A===" the second place is looked up and fails.
  for (std::size_t i = 0; i < 4 - padding; ++i) {
    last[i] = kTable[in[i]];
    if (last[i] == kBad) return std::nullopt;
  }
  const std::uint32_t v = (std::uint32_t{last[0]} << 18) | (std::uint32_t{last[1]} << 12) |
                          (std::uint32_t{last[2]} << 6) | last[3];
  out[0] = static_cast<unsigned char>(v >> 16);
  out[1] = static_cast<unsigned char>(v >> 8);
  out[2] = static_cast<unsigned char>(v);
  bytes.resize(bytes.size() - padding);
  return bytes;
}

}  // namespace tunelark::platform
