// A private D-Bus session bus for a test, and the players that live on it.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/Run.hpp"

namespace tunelark::test {

// A dbus-daemon of its own on a socket in a temporary folder, stopped when dropped.
class SessionBus {
 public:
  // Nothing, with `why` set, when dbus-daemon cannot be started. With `socket` given, the
  // bus listens there (a later start at a known address).
  static std::unique_ptr<SessionBus> start(std::string& why,
                                           const std::filesystem::path& socket = {});
  const std::string& address() const { return address_; }
  // The environment a child needs to use this bus (DBUS_SESSION_BUS_ADDRESS).
  Environment environment() const;
  // Bus names starting with org.mpris.MediaPlayer2., as `playerctl -l` lists them.
  std::vector<std::string> players() const;
  // Waits until `identity` (the name after org.mpris.MediaPlayer2.) is on the bus.
  bool waitForPlayer(const std::string& identity, std::chrono::milliseconds limit) const;
  // Runs playerctl with `args` on this bus.
  Finished playerctl(const std::vector<std::string>& args) const;

 private:
  SessionBus() = default;
  std::unique_ptr<TempFolder> folder_;
  std::unique_ptr<Child> daemon_;
  std::string address_;
};

// Starts a service for a test: on failure the test fails on CI and is skipped elsewhere.
#define TL_REQUIRE_SERVICE(ptr, why)                 \
  do {                                               \
    if (!(ptr)) {                                    \
      if (::tunelark::test::onCi()) FAIL() << (why); \
      GTEST_SKIP() << (why);                         \
    }                                                \
  } while (0)

}  // namespace tunelark::test
