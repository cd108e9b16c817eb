/*
 * Hands the status to _Exit, so buffered output not yet written is lost.
 */
#include "process/Exit.hpp"

#include <cstdlib>

namespace tunelark {

void endProcess(int status) noexcept {
  std::_Exit(status);
}

}  // namespace tunelark
