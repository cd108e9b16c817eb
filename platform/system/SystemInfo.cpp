#include "platform/system/SystemInfo.hpp"

#include <sys/utsname.h>

#include <cerrno>
#include <csignal>

namespace tunelark::platform {

std::string kernelRelease() {
  struct utsname names {};
  if (uname(&names) != 0) return {};
  return names.release;
}

bool processExists(int pid) {
  if (pid <= 0) return false;
  // Signal 0 only checks; a process that may not be signalled still exists.
  return ::kill(pid, 0) == 0 || errno == EPERM;
}

}  // namespace tunelark::platform
