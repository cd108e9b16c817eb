#include "app/AudioMode.hpp"

#include "audio/AudioRunner.hpp"
#include "platform/AudioPlatform.hpp"

namespace tunelark {

void runAudio(bool pc, bool debug) {
  // Both live until the process ends, since run() never returns.
  const auto server = platform::makeSoundServer();
  const auto runner = AudioRunner::create(pc, debug, server->platform());
  runner->run();
}

}  // namespace tunelark
