// The write loop behind every place that must hand over all of its bytes.
#pragma once

#include <string_view>

namespace tunelark {

// Writes all of `bytes` to descriptor `fd`, however many write() calls that takes, retrying
// those interrupted by a signal. False on any other failure or a write of 0 bytes (some
// bytes may have gone by then); true at once for no bytes. Blocks as write() does; any
// thread, though concurrent writers to one descriptor may interleave.
bool writeEverything(int fd, std::string_view bytes);

}  // namespace tunelark
