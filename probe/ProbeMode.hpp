// The diagnostics report of `probe`.
//
// Threads: main alone writes the report, one plain line at a time, and waits for each
// query. The sound server connection and the desktop may run threads of their own for
// their answers; the adapter's "get" run is read by the child machinery's threads
// ("tunelark.pipes", "tunelark.reaper") while main waits for it.
// Locks: outputLock (process/Process.hpp) for each line; no other of this mode.
#pragma once

#include <memory>

#include "platform/desktop/Desktop.hpp"
#include "platform/sound/AudioPlatform.hpp"

namespace tunelark {

// Owns the objects the report asks: made once on the main thread, kept until the process
// ends.
class ProbeMode {
 public:
  ProbeMode() = default;
  ProbeMode(const ProbeMode&) = delete;
  ProbeMode& operator=(const ProbeMode&) = delete;

  // Writes the report and ends the process with status 0. Waits for the adapter's "get"
  // run up to its time limit.
  [[noreturn]] void run();

 private:
  std::unique_ptr<platform::SoundServer> server_;
  std::unique_ptr<platform::Desktop> desktop_;
};

// ProbeMode().run().
[[noreturn]] void runProbe();

}  // namespace tunelark
