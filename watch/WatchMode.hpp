// Watch mode: now-playing and full-screen records, and answers to the parent's requests.
#pragma once

#include <cstdint>

namespace tunelark {

// Greets the parent, follows the now-playing adapter, serves requests on standard input on
// a thread of their own, and watches the application in front on the main thread, whose
// run loop it then serves. Never returns: the process ends with status 0 when standard
// input ends or standard output can no longer be written. `pid` is the watched process,
// whose own windows never count as full screen (0 for none).
[[noreturn]] void runWatch(std::int32_t pid);

}  // namespace tunelark
