#include "watch/Request.hpp"

#include <vector>

#include "app/Globals.hpp"

namespace tunelark {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the valid UTF-8 sequence at the start of `text`, 0 when there is none.
std::size_t validSequence(std::string_view text) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // no overlong forms
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
  } else {
    return 0;
  }
  if (text.size() < length) return 0;
  if (byte(1) < low || byte(1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 0;
  }
  return length;
}

std::vector<std::string_view> splitFields(std::string_view line) {
  std::vector<std::string_view> parts;
  for (;;) {
    const auto at = line.find(SEP);
    parts.push_back(line.substr(0, at));
    if (at == std::string_view::npos) return parts;
    line.remove_prefix(at + SEP.size());
  }
}

}  // namespace

std::string repairUtf8(std::string_view text) {
  std::string result;
  result.reserve(text.size());
  while (!text.empty()) {
    const auto length = validSequence(text);
    if (length == 0) {
      result.append(kReplacement);
      text.remove_prefix(1);
    } else {
      result.append(text.substr(0, length));
      text.remove_prefix(length);
    }
  }
  return result;
}

Request parseRequest(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  const std::string text = repairUtf8(line);
  const auto parts = splitFields(text);
  Request request;
  if (parts[0] == "read") {
    request.kind = Request::Kind::kRead;
  } else if (parts[0] == "pos" && parts.size() >= 2) {
    request.kind = Request::Kind::kPosition;
    request.player = parts[1];
  } else if (parts[0] == "ctl" && parts.size() >= 3) {
    request.kind = Request::Kind::kControl;
    request.player = parts[1];
    request.command = parts[2];
  }
  return request;
}

}  // namespace tunelark
