#include <algorithm>
#include <cstdlib>

#include "app/AudioMode.hpp"
#include "app/Globals.hpp"
#include "app/StartUp.hpp"
#include "output/Output.hpp"
#include "probe/Probe.hpp"
#include "watch/WatchMode.hpp"

namespace tunelark {

void dispatch() {
  const std::string mode = arguments.size() > 1 ? arguments[1] : std::string();
  if (mode == "audio") {
    const bool mic = arguments.size() > 2 && arguments[2] == "mic";
    const bool debug = std::find(arguments.begin(), arguments.end(), "--debug") != arguments.end();
    runAudio(!mic, debug);
  }
  if (mode == "watch") runWatch(watchedPid());
  if (mode == "probe") runProbe();
  if (mode == "version") {
    emit(kVersion);
    std::exit(0);  // NOLINT(concurrency-mt-unsafe): no other thread exists in this mode
  }
  warn(kUsage.substr(0, kUsage.size() - 1));
  std::exit(2);  // NOLINT(concurrency-mt-unsafe): no other thread exists yet
}

}  // namespace tunelark
