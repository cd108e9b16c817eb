#include "app/AudioMode.hpp"

#include "audio/AudioRunner.hpp"
#include "platform/AudioPlatform.hpp"

namespace tunelark {

void runAudio(bool pc, bool debug) {
  // Both live until the process ends; nothing is torn down on the way out.
  static const auto server = platform::makeSoundServer();
  static const auto runner = AudioRunner::create(pc, debug, server->platform());
  runner->run();
}

}  // namespace tunelark
