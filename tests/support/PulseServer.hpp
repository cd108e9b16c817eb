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
#include "support/SoundService.hpp"

namespace tunelark::test {

class PulseServer final : public SoundService {
 public:
  // A module line as pulseaudio -L takes it, e.g. "module-null-sink sink_name=one".
  using Modules = std::vector<std::string>;

  // The module lines that make `setup`, in its order (the first sink and source are then
  // the defaults).
  static Modules modulesFor(const SoundSetup& setup);
  static Modules twoSinks() { return modulesFor(test::twoSinks()); }
  static Modules sineMicrophone() { return modulesFor(test::sineMicrophone()); }

  // Starts the daemon with the native protocol on a private socket and `modules`, and
  // waits until it answers. On failure started() is false and error() says why.
  explicit PulseServer(Modules modules = twoSinks());
  explicit PulseServer(const SoundSetup& setup) : PulseServer(modulesFor(setup)) {}
  // Kills the daemon and removes its folder.
  ~PulseServer() override;

  SoundKind kind() const override { return SoundKind::kPulseAudio; }
  bool started() const override { return pid_ > 0; }
  void kill() override;
  bool start() override;
  pid_t pid() const override { return pid_; }

 private:
  bool waitUntilAnswering();
  TempFolder folder_;
  Modules modules_;
  std::string socket_;
  pid_t pid_ = -1;
};

// Starts a daemon for a test: skips the test when it cannot start, or fails it on CI.
#define TUNELARK_REQUIRE_PULSE(server) TUNELARK_REQUIRE_SOUND(server)

}  // namespace tunelark::test
