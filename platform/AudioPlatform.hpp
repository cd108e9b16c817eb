// The three audio seams together, as audio mode needs them.
#pragma once

#include <memory>

#include "platform/AudioEngine.hpp"
#include "platform/AudioObjects.hpp"
#include "platform/ProcessTaps.hpp"

namespace tunelark::platform {

struct AudioPlatform {
  AudioObjects& objects;
  ProcessTaps& taps;
  AudioEngines& engines;
};

// The sound server's side of all three seams (a PulseAudio-compatible server). The
// connection is made on first use and remade after the server went away.
class SoundServer : public AudioObjects, public ProcessTaps, public AudioEngines {
 public:
  AudioPlatform platform() { return {*this, *this, *this}; }
};
std::unique_ptr<SoundServer> makeSoundServer();

}  // namespace tunelark::platform
