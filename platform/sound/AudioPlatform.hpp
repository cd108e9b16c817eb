// The three audio seams together, as audio mode needs them.
#pragma once

#include <memory>

#include "platform/sound/AudioEngine.hpp"
#include "platform/sound/AudioObjects.hpp"
#include "platform/sound/ProcessTaps.hpp"

namespace tunelark::platform {

struct AudioPlatform {
  AudioObjects& objects;
  ProcessTaps& taps;
  AudioEngines& engines;
};

// The sound server's side of all three seams. The connection is made on first use and
// remade after the server went away.
class SoundServer : public AudioObjects, public ProcessTaps, public AudioEngines {
 public:
  AudioPlatform platform() { return {*this, *this, *this}; }
};

// The kinds of server the helper speaks to in their own protocol.
enum class SoundBackend { kPulseAudio, kPipeWire };

// Which one to use: `forced` (TUNELARK_SOUND_SERVER: "pulseaudio" or "pipewire") when it
// names one; else PulseAudio when `pulseServer` (PULSE_SERVER) names a server that is not
// a local socket, since PipeWire's socket is always local; else PipeWire when its socket
// answers, PulseAudio when not. Null pointers are unset variables.
SoundBackend chooseSoundBackend(const char* forced, const char* pulseServer, bool pipeWireAnswers);
// Whether PipeWire's socket ($PIPEWIRE_REMOTE, else "pipewire-0", in $PIPEWIRE_RUNTIME_DIR
// or $XDG_RUNTIME_DIR) takes a connection. Does not wait for the server.
bool pipeWireAnswers();

// The server of the backend chosen from this process's environment; made once a process
// at most, by the mode that needs it.
std::unique_ptr<SoundServer> makeSoundServer();
std::unique_ptr<SoundServer> makeSoundServer(SoundBackend backend);
std::unique_ptr<SoundServer> makePulseSoundServer();
std::unique_ptr<SoundServer> makePipeWireSoundServer();

}  // namespace tunelark::platform
