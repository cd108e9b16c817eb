/*
 * Formats libuuid's random value in a 37-byte buffer: 36 characters and the terminator.
 */
#include "platform/system/Uuid.hpp"

#include <uuid/uuid.h>

namespace tunelark::platform {

std::string newUUID() {
  uuid_t value;
  uuid_generate_random(value);
  char text[37];
  uuid_unparse_upper(value, text);
  return text;
}

}  // namespace tunelark::platform
