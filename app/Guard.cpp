#include "app/Guard.hpp"

#include <cstdlib>
#include <exception>
#include <string>

#include "output/Output.hpp"
#include "process/Exit.hpp"

namespace tunelark {

namespace {

// Writes the one line for `failure` and ends the process with status 1.
[[noreturn]] void fail(std::exception_ptr failure) noexcept {
  std::string text = "unknown failure";
  try {
    if (failure) std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    text = e.what();
  } catch (...) {
  }
  warn("tunelark-helper: " + text);
  endProcess(EXIT_FAILURE);
}

// What escapes a thread's function, or a noexcept one, on any thread.
[[noreturn]] void onTerminate() noexcept {
  fail(std::current_exception());
}

}  // namespace

int runGuarded(const std::function<int()>& body) noexcept {
  std::set_terminate(onTerminate);
  try {
    return body();
  } catch (...) {
    fail(std::current_exception());
  }
}

}  // namespace tunelark
