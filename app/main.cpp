/*
 * Start-up and the chosen mode both run inside the guard, whose status becomes the exit status.
 */
#include "app/Guard.hpp"
#include "app/StartUp.hpp"

int main(int argc, char** argv) noexcept {
  return tunelark::runGuarded([argc, argv] {
    tunelark::startUp(argc, argv);
    return tunelark::dispatch();
  });
}
