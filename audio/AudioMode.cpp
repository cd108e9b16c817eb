#include "audio/AudioMode.hpp"

#include "audio/AudioRunner.hpp"

namespace tunelark {

void AudioMode::run() {
  server_ = platform::makeSoundServer();
  runner_ = AudioRunner::create(pc_, debug_, server_->platform());
  runner_->run();
}

void runAudio(bool pc, bool debug) {
  // Lives until the process ends: run() never returns.
  static AudioMode mode(pc, debug);
  mode.run();
}

}  // namespace tunelark
