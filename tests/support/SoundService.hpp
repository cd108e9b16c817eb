// A private sound server for tests, of either kind the helper meets on Linux: a PulseAudio
// daemon, or PipeWire with WirePlumber and its PulseAudio server. A test describes the
// devices it needs once; each kind makes them with modules of its own, so the same test
// runs against both.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "support/Run.hpp"

namespace tunelark::test {

enum class SoundKind { kPulseAudio, kPipeWire };

// Both kinds, for a value-parameterised suite; and a kind's name for test names and
// messages ("PulseAudio", "PipeWire").
inline const std::vector<SoundKind> kSoundKinds{SoundKind::kPulseAudio, SoundKind::kPipeWire};
std::string nameOf(SoundKind kind);
// How GoogleTest prints a kind in its messages.
inline void PrintTo(SoundKind kind, std::ostream* out) {
  *out << nameOf(kind);
}

// A server and the protocol the helper speaks to it: PulseAudio's own, or on PipeWire
// either PipeWire's own or its PulseAudio server's. `backend` is what the helper is told
// in TUNELARK_SOUND_SERVER ("pulseaudio" or "pipewire").
struct SoundCase {
  SoundKind kind;
  const char* backend;
  bool native() const { return std::string_view(backend) == "pipewire"; }
};
inline const std::vector<SoundCase> kSoundCases{{SoundKind::kPulseAudio, "pulseaudio"},
                                                {SoundKind::kPipeWire, "pulseaudio"},
                                                {SoundKind::kPipeWire, "pipewire"}};
// "PulseAudio", "PipeWireThroughPulse", "PipeWire".
std::string nameOf(const SoundCase& sound);
inline void PrintTo(const SoundCase& sound, std::ostream* out) {
  *out << nameOf(sound);
}

// One device of a test's sound setup.
struct SoundDevice {
  enum class Kind {
    kSink,          // a null sink: plays into nothing, its monitor records silence or what plays
    kSilentSource,  // a microphone that records silence
    kSineSource,    // a one-channel microphone that records a sine tone
  };
  Kind kind = Kind::kSink;
  std::string name;             // the persistent name, e.g. "one"
  std::string description;      // e.g. "Speakers One"; for a sine source "Sine source at F Hz"
  std::uint32_t rate = 0;       // 0: the server's choice
  std::uint32_t frequency = 0;  // sine sources

  static SoundDevice sink(std::string name, std::string description, std::uint32_t rate = 0);
  static SoundDevice silentSource(std::string name, std::string description);
  static SoundDevice sineSource(std::string name, std::uint32_t rate, std::uint32_t frequency);
};

// The first sink is the default sink, the first source (if any) the default source.
using SoundSetup = std::vector<SoundDevice>;

// Null sinks "one" ("Speakers One") and "two" ("Speakers Two") at 44100 Hz.
SoundSetup twoSinks();
// Sink "one" as above and a 1 kHz sine source "sine" at 44100 Hz.
SoundSetup sineMicrophone();

class SoundService {
 public:
  virtual ~SoundService() = default;
  SoundService(const SoundService&) = delete;
  SoundService& operator=(const SoundService&) = delete;

  virtual SoundKind kind() const = 0;
  // True while the server answers clients (after a start that succeeded).
  virtual bool started() const = 0;
  // Why the last start failed.
  const std::string& error() const { return error_; }

  // What a child needs in its environment to use this server (and only it).
  const Environment& environment() const { return environment_; }
  // The same, telling the helper which protocol to speak (see SoundCase).
  Environment environment(const char* backend) const;
  // Runs pactl against the server.
  Finished pactl(const std::vector<std::string>& arguments) const;
  // What the server says of its sinks and defaults (on PipeWire also its "default"
  // metadata and every metadata object), for a failing test's message.
  std::string describe() const;
  // Runs a program (paplay, parec...) against the server, in the background.
  std::unique_ptr<Child> spawn(const std::vector<std::string>& argv) const;

  // Makes `name` the default sink (source) and waits until the server reports it, which
  // on PipeWire happens a little after pactl returns; false when it does not within 10 s.
  bool setDefaultSink(const std::string& name) const;
  bool setDefaultSource(const std::string& name) const;

  // Kills the server at once (SIGKILL, as a crash) and reaps it.
  virtual void kill() = 0;
  // Starts it again with the same devices on the same socket, and waits until they are
  // there and the defaults are as the setup says; gives started().
  virtual bool start() = 0;
  // The process that answers the clients' protocol: PulseAudio's, or PipeWire's own when
  // `backend` says "pipewire" (see SoundCase).
  virtual pid_t pid() const = 0;
  pid_t pid(const char* backend) const {
    return std::string_view(backend) == "pipewire" ? pipeWirePid() : pid();
  }

 protected:
  SoundService() = default;
  virtual pid_t pipeWirePid() const { return -1; }
  Environment environment_;
  std::string error_;
};

// Starts a server of `kind` with `setup`; look at started() for the outcome.
std::unique_ptr<SoundService> startSoundService(SoundKind kind,
                                                const SoundSetup& setup = twoSinks());

// Requires a started server for a test: skips the test when it could not start, or fails
// it on CI.
#define TUNELARK_REQUIRE_SOUND(server)                                                            \
  do {                                                                                            \
    if (!(server).started()) {                                                                    \
      const auto kindName = ::tunelark::test::nameOf((server).kind());                            \
      if (::tunelark::test::onCi()) FAIL() << "no " << kindName << ": " << (server).error();      \
      GTEST_SKIP() << "no " << kindName << " sound server could be started (" << (server).error() \
                   << ")";                                                                        \
    }                                                                                             \
  } while (0)

}  // namespace tunelark::test
