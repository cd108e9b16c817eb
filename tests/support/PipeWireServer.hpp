// A private PipeWire sound stack for tests: its own session bus, then pipewire,
// wireplumber and pipewire-pulse (PipeWire's PulseAudio server, which the helper talks
// to), all in a fresh temporary folder, with WirePlumber kept away from the machine's
// sound cards. The devices are loaded through the PulseAudio protocol, as a user would.
//
// Facts worth knowing when writing a test against it: devices loaded as modules vanish
// when pipewire-pulse ends, so start() loads them again; until WirePlumber has chosen,
// the server names the default sink "@DEFAULT_SINK@"; WirePlumber remembers a chosen
// default across restarts and moves playing streams to a new default sink; with no sink
// left, pipewire-pulse adds a "Dummy Output" sink of its own. A sine source is a pipe
// source fed at the clock's pace by tl-tone-feeder.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "support/Run.hpp"
#include "support/SessionBus.hpp"
#include "support/SoundService.hpp"

namespace tunelark::test {

class PipeWireServer final : public SoundService {
 public:
  // Starts the stack with `setup` and waits until it is there; on failure started() is
  // false and error() says why.
  explicit PipeWireServer(SoundSetup setup = twoSinks());
  // Kills every process it started and removes its folder.
  ~PipeWireServer() override;

  SoundKind kind() const override { return SoundKind::kPipeWire; }
  bool started() const override { return started_; }
  // Kills pipewire-pulse, wireplumber, pipewire and the feeders; the session bus stays,
  // as it would in a desktop session.
  void kill() override;
  bool start() override;
  pid_t pid() const override { return pulse_ ? pulse_->pid() : -1; }

  // Kills WirePlumber alone (the server then soon names no default device); starts it
  // again and waits until the defaults are back, giving false (error() says why) when not.
  void killSessionManager();
  bool startSessionManager();

 private:
  pid_t pipeWirePid() const override { return pipewire_ ? pipewire_->pid() : -1; }
  using Clock = std::chrono::steady_clock;
  void launch(Clock::time_point deadline);
  void addDevices();
  void settle(Clock::time_point deadline);
  // Polls `done` until it holds; throws with `what` when the deadline passes or a process
  // of the stack has ended.
  template <typename F>
  void await(F done, Clock::time_point deadline, const std::string& what);
  std::string logs() const;

  TempFolder folder_;
  SoundSetup setup_;
  std::unique_ptr<SessionBus> bus_;
  std::unique_ptr<Daemon> pipewire_, wireplumber_, pulse_;
  std::vector<std::unique_ptr<Daemon>> feeders_;
  bool started_ = false;
};

}  // namespace tunelark::test
