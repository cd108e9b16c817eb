// The parent's request lines in watch mode.
#include "base/Utf8.hpp"
#include "fuzz/FuzzInput.hpp"
#include "output/RecordFormat.hpp"
#include "watch/Request.hpp"

using namespace tunelark;

// parseRequest() has no failure result, so malformed input must also give a request that keeps
// these rules.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto request = parseRequest(fuzz::asText(data, size));
  // Whatever arrives, the fields handed on are text.
  fuzz::check(isValidUtf8(request.player), "player is not UTF-8");
  fuzz::check(isValidUtf8(request.command), "command is not UTF-8");
  // A field that held SEP could not be told from two fields in text that is split at SEP.
  fuzz::check(request.player.find(SEP) == std::string::npos, "player holds a separator");
  fuzz::check(request.command.find(SEP) == std::string::npos, "command holds a separator");
  // These two kinds must leave both fields empty; for the other kinds nothing is demanded about
  // emptiness.
  if (request.kind == Request::Kind::kIgnored || request.kind == Request::Kind::kRead) {
    fuzz::check(request.player.empty() && request.command.empty(), "fields on a bare request");
  }
  return 0;
}
