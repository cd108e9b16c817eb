// A private PulseAudio daemon for tests: `pulseaudio -n` with only the modules asked for,
// its socket, runtime folder and home in a fresh temporary folder, so nothing of the
// machine's own sound setup is touched or used.
//
// Facts worth knowing when writing a test against it: a null sink's monitor may deliver
// its first data up to 2 s after a record stream connects; module-sine-source delivers in
// bursts of about 2 s; changing the default sink moves the streams that play on the old
// one. The daemon runs as root too, because it is started with -n and explicit modules.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "support/Run.hpp"

namespace tunelark::test {

class PulseServer {
 public:
  // A module line as pulseaudio -L takes it, e.g. "module-null-sink sink_name=one".
  using Modules = std::vector<std::string>;

  // Null sinks "one" (description "Speakers One") and "two" ("Speakers Two"), "one" the
  // default.
  static Modules twoSinks();
  // A null sink and a 1 kHz sine source "sine" at 44100 Hz as the default source.
  static Modules sineMicrophone();

  // Starts the daemon with the native protocol on a private socket and `modules`, and
  // waits until it answers. On failure started() is false and error() says why.
  explicit PulseServer(Modules modules = twoSinks());
  // Kills the daemon and removes its folder.
  ~PulseServer();
  PulseServer(const PulseServer&) = delete;
  PulseServer& operator=(const PulseServer&) = delete;

  bool started() const { return pid_ > 0; }
  const std::string& error() const { return error_; }

  // What a child needs in its environment to use this daemon (and only it).
  const Environment& environment() const { return environment_; }
  // Runs pactl against the daemon.
  Finished pactl(const std::vector<std::string>& arguments) const;
  // Runs a program (paplay, parec...) against the daemon, in the background.
  std::unique_ptr<Child> spawn(const std::vector<std::string>& argv) const;

  // Kills the daemon at once (SIGKILL, as a crash) and reaps it.
  void kill();
  // Starts it again with the same modules on the same socket; gives started().
  bool start();
  pid_t pid() const { return pid_; }

 private:
  bool waitUntilAnswering();
  TempFolder folder_;
  Modules modules_;
  Environment environment_;
  std::string socket_;
  std::string error_;
  pid_t pid_ = -1;
};

// Starts a daemon for a test: skips the test when it cannot start, or fails it on CI.
#define TUNELARK_REQUIRE_PULSE(server)                                                 \
  do {                                                                                 \
    if (!(server).started()) {                                                         \
      if (::tunelark::test::onCi()) FAIL() << "no sound server: " << (server).error(); \
      GTEST_SKIP() << "no sound server could be started (" << (server).error() << ")"; \
    }                                                                                  \
  } while (0)

}  // namespace tunelark::test
