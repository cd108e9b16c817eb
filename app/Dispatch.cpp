#include <cstdlib>

#include "app/Globals.hpp"
#include "app/StartUp.hpp"
#include "output/Output.hpp"

namespace tunelark {

void dispatch() {
  const std::string mode = arguments.size() > 1 ? arguments[1] : std::string();
  if (mode == "version") {
    emit(kVersion);
    std::exit(0);
  }
  warn(kUsage.substr(0, kUsage.size() - 1));
  std::exit(2);
}

}  // namespace tunelark
