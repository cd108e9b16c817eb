/*
 * Turns the library's error codes into readable text and exceptions, and still gives a text where
 * the library never loaded.
 */
#include "platform/sound/pulse/PulseError.hpp"

#include "platform/sound/pulse/PulseLibrary.hpp"

namespace tunelark::platform::pulse {

PulseError::PulseError(std::string_view context, int code)
    : std::runtime_error(std::string(context) + ": " + errorText(code)), code_(code) {}

PulseError::PulseError(const std::string& text)
    : std::runtime_error(text), code_(PA_ERR_NOTSUPPORTED) {}

// Asks pulseLibrary() rather than pulse(), which needs a loaded table; without one, code 5 gives
// "error 5".
std::string errorText(int code) {
  std::string why;
  const PulseLibrary* library = pulseLibrary(why);
  const char* text = library != nullptr ? library->pa_strerror(code) : nullptr;
  return text == nullptr ? "error " + std::to_string(code) : std::string(text);
}

}  // namespace tunelark::platform::pulse
