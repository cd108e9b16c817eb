// The one error type of the PulseAudio client library's wrapper.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace tunelark::platform::pulse {

// What the library refused: `context` and the library's own text for `code` (a PA_ERR_*
// value). Thrown only where nothing can go on without the library (its main loop); every
// other failure of this folder comes back as a status.
class PulseError : public std::runtime_error {
 public:
  PulseError(std::string_view context, int code);
  // The library itself is missing: `text` says why, the code is PA_ERR_NOTSUPPORTED.
  explicit PulseError(const std::string& text);
  int code() const { return code_; }

 private:
  int code_;
};

// The library's text for an error code; "error " and the number without the library.
std::string errorText(int code);

}  // namespace tunelark::platform::pulse
