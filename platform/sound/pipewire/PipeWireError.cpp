/*
 * Builds the exception's message from the context, a colon and the library's text for the code,
 * and keeps the code.
 */
#include "platform/sound/pipewire/PipeWireError.hpp"

#include <spa/utils/result.h>

namespace tunelark::platform::pipewire {

PipeWireError::PipeWireError(std::string_view context, int code)
    : std::runtime_error(std::string(context) + ": " + errorText(code)), code_(code) {}

std::string errorText(int code) {
  return spa_strerror(code);
}

}  // namespace tunelark::platform::pipewire
