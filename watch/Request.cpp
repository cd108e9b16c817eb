/*
 * Turns one line of input into a Request, which stays kIgnored unless the first field and the
 * field count fit a known form.
 */
#include "watch/Request.hpp"

#include "base/Fields.hpp"
#include "base/Utf8.hpp"
#include "output/RecordFormat.hpp"

namespace tunelark {

Request parseRequest(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  const std::string text = repairUtf8(line);
  const auto parts = splitFields(text, SEP);
  Request request;
  // Read without a size check: splitFields() must give at least one field, even for an empty line.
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
