// The one way the process ends quietly once a mode has started.
#pragma once

namespace tunelark {

// Ends the process at once with `status`: no destructor, no exit handler, no flush. Other
// threads may be blocked in reads or hold outputLock (a write that failed part-way), so
// nothing waits for them. Any thread may call it; the code that sees the cause (standard
// output closed, standard input ended, the report written) does.
[[noreturn]] void endProcess(int status) noexcept;

}  // namespace tunelark
