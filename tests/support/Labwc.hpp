// A private headless labwc for tests, run as the unprivileged user "nobody" (like every
// wlroots compositor here) with one output of 1280x720 at 0,0, its runtime folder, and the
// environment for its clients and the helper under test. labwc has no IPC to script it:
// clients are started directly and ask for their own state (foot --fullscreen).
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/Run.hpp"

namespace tunelark::test {

class Labwc {
 public:
  // Starts labwc unless it is not installed (installed() then says so).
  Labwc();
  ~Labwc();
  Labwc(const Labwc&) = delete;
  Labwc& operator=(const Labwc&) = delete;

  // False when labwc is not on this system (Debian packages it from 13 on).
  bool installed() const { return installed_; }
  // False when labwc could not be started; why() says what failed.
  bool started() const { return started_; }
  const std::string& why() const { return why_; }
  // XDG_RUNTIME_DIR and WAYLAND_DISPLAY of this labwc, no DISPLAY.
  Environment environment() const;

  // Starts `argv` as a client of this labwc, as nobody; it is killed when `close` is called
  // or the Labwc ends. Gives the client's process id. Throws std::runtime_error when it
  // cannot be started.
  pid_t launch(const std::vector<std::string>& argv);
  // Kills the client `pid` that launch() started.
  void close(pid_t pid);
  // What labwc and its clients wrote so far, to say why a test failed.
  std::string log() const;

 private:
  TempFolder runtime_;
  std::unique_ptr<Daemon> labwc_;
  std::vector<std::unique_ptr<Daemon>> clients_;
  std::string waylandDisplay_;
  std::string why_;
  bool installed_ = false;
  bool started_ = false;
};

// Skips when labwc is not installed; on CI a labwc that is installed but does not start
// fails the test.
#define TL_REQUIRE_LABWC(labwc)                                                            \
  do {                                                                                     \
    if (!(labwc).installed()) GTEST_SKIP() << "labwc is not installed (Debian 13 has it)"; \
    if (!(labwc).started()) {                                                              \
      if (::tunelark::test::onCi()) FAIL() << "no labwc: " << (labwc).why();               \
      GTEST_SKIP() << "no headless labwc: " << (labwc).why();                              \
    }                                                                                      \
  } while (false)

}  // namespace tunelark::test
