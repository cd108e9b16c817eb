// The outermost frame of the program: nothing thrown gets past it.
#pragma once

#include <functional>

namespace tunelark {

// Runs `body` and gives its status. When it throws, or anything throws past the function of
// any other thread, writes one line on standard error, "tunelark-helper: " and the
// exception's text, and ends the process with status 1 at once (a mode's threads may still
// be running and using its objects). Main thread.
int runGuarded(const std::function<int()>& body) noexcept;

}  // namespace tunelark
