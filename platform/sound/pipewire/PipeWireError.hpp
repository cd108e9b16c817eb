// The one error type of the PipeWire client library's wrapper.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace tunelark::platform::pipewire {

// What the library refused: `context` and the text of `code` (a negative errno value, as
// the library gives them). Thrown only where nothing can go on without the library (its
// thread loop); every other failure of this folder comes back as a status or a code.
class PipeWireError : public std::runtime_error {
 public:
  PipeWireError(std::string_view context, int code);
  int code() const { return code_; }

 private:
  int code_;
};

// The library's text for a negative errno value.
std::string errorText(int code);

}  // namespace tunelark::platform::pipewire
