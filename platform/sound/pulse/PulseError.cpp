#include "platform/sound/pulse/PulseError.hpp"

#include <pulse/error.h>

namespace tunelark::platform::pulse {

PulseError::PulseError(std::string_view context, int code)
    : std::runtime_error(std::string(context) + ": " + errorText(code)), code_(code) {}

std::string errorText(int code) {
  const char* text = pa_strerror(code);
  return text == nullptr ? "error " + std::to_string(code) : std::string(text);
}

}  // namespace tunelark::platform::pulse
