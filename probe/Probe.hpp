// The diagnostics report of `probe`.
#pragma once

namespace tunelark {

// Writes the report, one plain line at a time, on the main thread, and ends the process
// with status 0. Waits for the adapter's "get" run however long it takes.
[[noreturn]] void runProbe();

}  // namespace tunelark
