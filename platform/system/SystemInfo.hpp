// Facts about the running system.
#pragma once

#include <string>

namespace tunelark::platform {

// The kernel release, as `uname -r` prints it; empty when it cannot be read.
std::string kernelRelease();

// True when a process with this id exists (a zombie, or another user's, included). Any
// thread.
bool processExists(int pid);

}  // namespace tunelark::platform
