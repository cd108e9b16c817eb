/*
 * Describes test devices, starts a server of either kind to provide them, and drives it through
 * command-line clients. The link is environment_: pactl, describe and spawn hand it to the
 * programs they run, which is how those find this server. Changing a default is a request followed
 * by polling, since the reported state can lag behind an accepted request. A client program that
 * cannot be started makes these calls throw.
 */
#include "support/SoundService.hpp"

#include <chrono>
#include <thread>

#include "support/PipeWireServer.hpp"
#include "support/PulseServer.hpp"

namespace tunelark::test {

std::string nameOf(SoundKind kind) {
  return kind == SoundKind::kPulseAudio ? "PulseAudio" : "PipeWire";
}

std::string nameOf(const SoundCase& sound) {
  // On PulseAudio the backend does not affect the name; on PipeWire it tells the two protocols
  // apart, which keeps the names of the kSoundCases entries distinct.
  if (sound.kind == SoundKind::kPulseAudio) return nameOf(sound.kind);
  return sound.native() ? "PipeWire" : "PipeWireThroughPulse";
}

Environment SoundService::environment(const char* backend) const {
  // Works on a copy, so the setting does not reach programs run through pactl or spawn, which use
  // environment_ itself.
  Environment environment = environment_;
  environment["TUNELARK_SOUND_SERVER"] = backend;
  return environment;
}

SoundDevice SoundDevice::sink(std::string name, std::string description, std::uint32_t rate) {
  return {Kind::kSink, std::move(name), std::move(description), rate, 0};
}

SoundDevice SoundDevice::silentSource(std::string name, std::string description) {
  return {Kind::kSilentSource, std::move(name), std::move(description), 0, 0};
}

SoundDevice SoundDevice::sineSource(std::string name, std::uint32_t rate, std::uint32_t frequency) {
  return {Kind::kSineSource, std::move(name), "Sine source at " + std::to_string(frequency) + " Hz",
          rate, frequency};
}

SoundSetup twoSinks() {
  return {SoundDevice::sink("one", "Speakers One", 44100),
          SoundDevice::sink("two", "Speakers Two", 44100)};
}

SoundSetup sineMicrophone() {
  return {SoundDevice::sink("one", "Speakers One", 44100),
          SoundDevice::sineSource("sine", 44100, 1000)};
}

Finished SoundService::pactl(const std::vector<std::string>& arguments) const {
  std::vector<std::string> argv{"pactl"};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return runToEnd(argv, {}, environment_);
}

std::string SoundService::describe() const {
  std::string text = pactl({"info"}).out + pactl({"list", "short", "sinks"}).out;
  // These two tools speak PipeWire's own protocol, so they have nothing to talk to on a PulseAudio
  // daemon.
  if (kind() != SoundKind::kPulseAudio) {
    text += runToEnd({"pw-metadata", "-n", "default"}, {}, environment_).out;
    text += runToEnd({"pw-cli", "ls", "Metadata"}, {}, environment_).out;
  }
  return text;
}

namespace {

bool setDefault(const SoundService& server, const std::string& kind, const std::string& name) {
  if (server.pactl({"set-default-" + kind, name}).status != 0) return false;
  // The closing line feed makes the match exact: without it, waiting for "one" would also accept a
  // default named "one.monitor".
  const std::string reported =
      "Default " + std::string(kind == "sink" ? "Sink" : "Source") + ": " + name + "\n";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // A pactl run that fails here just gives no match, and is repeated until the deadline.
  while (server.pactl({"info"}).out.find(reported) == std::string::npos) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace

bool SoundService::setDefaultSink(const std::string& name) const {
  return setDefault(*this, "sink", name);
}

bool SoundService::setDefaultSource(const std::string& name) const {
  return setDefault(*this, "source", name);
}

std::unique_ptr<Child> SoundService::spawn(const std::vector<std::string>& argv) const {
  return std::make_unique<Child>(argv, environment_);
}

std::unique_ptr<SoundService> startSoundService(SoundKind kind, const SoundSetup& setup) {
  // The constructor already starts the daemon, so no start() call is needed before use.
  if (kind == SoundKind::kPulseAudio) return std::make_unique<PulseServer>(setup);
  return std::make_unique<PipeWireServer>(setup);
}

}  // namespace tunelark::test
