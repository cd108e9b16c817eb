// The entry of audio mode.
#pragma once

namespace tunelark {

// Captures the system's sound (pc) or the default microphone, with the once-a-second
// report when `debug`; owns the sound server connection and the runner. Never returns.
[[noreturn]] void runAudio(bool pc, bool debug);

}  // namespace tunelark
