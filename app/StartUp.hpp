// What happens from the moment the program starts until a mode takes over.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace tunelark {

// Sets the process-wide globals in their order, makes writes to a closed pipe fail
// instead of killing the process, creates the cover folder (failures ignored) and removes
// the adapter folders that ended runs left behind. Runs on the main thread before any
// other thread exists.
void startUp(int argc, char** argv);

// Serves the mode that argument 1 names. A mode never returns (it ends the process
// itself); `version` writes the version line and gives 0; an unknown or missing mode word
// writes the usage text to standard error and gives 2. The caller exits with what it gives.
int dispatch();

// The watched process id of `watch`: the number after the first "--pid" in `arguments`,
// or 0 when it is missing or is not a plain signed 32-bit decimal.
std::int32_t watchedPid();

// A plain signed 32-bit decimal: an optional single sign, then digits only.
std::optional<std::int32_t> parseInt32(std::string_view text);

inline constexpr std::string_view kUsage =
    "usage: tunelark-helper audio pc|mic [--debug] | watch [--pid N] | probe | version\n";

}  // namespace tunelark
