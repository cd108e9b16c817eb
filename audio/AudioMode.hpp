// Audio mode: the system's sound or the default microphone as mono 48000 Hz floats on
// standard output (AudioRunner.hpp has the stream's rules).
//
// Threads:
// - main: starts the runner, then parks for good.
// - "tunelark.audio": the runner's deadline timer: silence fill, device checks and
//   retries, the once-a-second report, whatever no fragment came in time to do.
// - "tunelark.audio.devices": device queries, opening and stopping the source; only for a
//   check when the default the platform knows without a query is not the one listened to.
// - the sound's delivery: the sound library's thread ("tunelark.pulse"; PipeWire's data
//   thread; "tunelark.audio.io" where a platform has none) runs the downmix, the conversion, the write and, while
//   sound flows, the checks and the report.
// Locks: the runner's stream lock guards every stream-side field; the device side never
// holds it while it calls the sound server. outputLock is not used: standard output
// carries samples only, written under the stream lock.
#pragma once

#include <memory>

#include "platform/sound/AudioPlatform.hpp"

namespace tunelark {

class AudioRunner;

// Owns the sound server connection and the runner; made once on the main thread and kept
// until the process ends.
class AudioMode {
 public:
  // `pc`: the system tap, otherwise the default microphone; `debug`: the once-a-second
  // report on standard error. Connects nothing yet.
  AudioMode(bool pc, bool debug) : pc_(pc), debug_(debug) {}
  AudioMode(const AudioMode&) = delete;
  AudioMode& operator=(const AudioMode&) = delete;

  // Makes the runner and runs it. Never returns: the process ends with status 0 when
  // standard output can no longer be written.
  [[noreturn]] void run();

 private:
  bool pc_;
  bool debug_;
  std::unique_ptr<platform::SoundServer> server_;
  std::shared_ptr<AudioRunner> runner_;
};

// AudioMode(pc, debug).run().
[[noreturn]] void runAudio(bool pc, bool debug);

}  // namespace tunelark
