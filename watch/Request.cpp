#include "watch/Request.hpp"

#include <vector>

#include "app/Globals.hpp"
#include "output/Utf8.hpp"

namespace tunelark {

namespace {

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
