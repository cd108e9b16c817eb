// The answer to a position request.
#pragma once

#include <string>

namespace tunelark {

// The track identifier of the last record sent and the position in whole microseconds;
// both empty for another player or no known position.
struct Position {
  std::string track;
  std::string micros;
};

}  // namespace tunelark
