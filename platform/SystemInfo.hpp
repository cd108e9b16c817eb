// Facts about the running system.
#pragma once

#include <string>

namespace tunelark::platform {

// The kernel release, as `uname -r` prints it; empty when it cannot be read.
std::string kernelRelease();

}  // namespace tunelark::platform
