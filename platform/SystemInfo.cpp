/*
 * Copies the release field out of the structure that uname() fills.
 */
#include "platform/SystemInfo.hpp"

#include <sys/utsname.h>

namespace tunelark::platform {

std::string kernelRelease() {
  struct utsname names {};
  if (uname(&names) != 0) return {};
  return names.release;
}

}  // namespace tunelark::platform
