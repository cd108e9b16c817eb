#include "app/Guard.hpp"

#include <cstdlib>
#include <exception>
#include <string>

#include "output/Output.hpp"
#include "process/Exit.hpp"

namespace tunelark {

int runGuarded(const std::function<int()>& body) noexcept {
  try {
    return body();
  } catch (const std::exception& e) {
    warn(std::string("tunelark-helper: ") + e.what());
  } catch (...) {
    warn("tunelark-helper: unknown failure");
  }
  endProcess(EXIT_FAILURE);
}

}  // namespace tunelark
