#include "app/StartUp.hpp"

int main(int argc, char** argv) {
  tunelark::startUp(argc, argv);
  tunelark::dispatch();
}
