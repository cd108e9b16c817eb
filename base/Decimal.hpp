// Coordinates as text. Pure; any thread.
#pragma once

#include <string>

namespace tunelark {

// A coordinate as the records and the report write it: truncated toward zero, in decimal;
// NaN gives "0" and values beyond the 64-bit signed range give its nearest end.
std::string decimal(double value);

}  // namespace tunelark
