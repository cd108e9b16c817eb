/*
 * Picks the mode by the first argument and runs it; an absent or unknown mode gets the usage text
 * and status 2.
 */
#include <algorithm>

#include "app/StartUp.hpp"
#include "audio/AudioMode.hpp"
#include "output/Output.hpp"
#include "probe/ProbeMode.hpp"
#include "process/Process.hpp"
#include "process/Version.hpp"
#include "watch/WatchMode.hpp"

namespace tunelark {

int dispatch() {
  const std::string mode = arguments.size() > 1 ? arguments[1] : std::string();
  if (mode == "audio") {
    const bool mic = arguments.size() > 2 && arguments[2] == "mic";
    // Found anywhere among the arguments, whereas "mic" counts only directly after "audio".
    const bool debug = std::find(arguments.begin(), arguments.end(), "--debug") != arguments.end();
    runAudio(!mic, debug);
  }
  if (mode == "watch") runWatch(watchedPid());
  if (mode == "probe") runProbe();
  if (mode == "version") {
    emit(kVersion);
    return 0;
  }
  warn(kUsage.substr(0, kUsage.size() - 1));
  return 2;
}

}  // namespace tunelark
