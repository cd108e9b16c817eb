// The audio seams on a PulseAudio-compatible sound server.
//
// Devices: every sink is an output device and every source that is not a sink's monitor
// an input device; ids come from the server's index, the kind and the connection count.
// A tap is a record of what to listen to; starting an aggregate device that names a tap
// and an output device records that device's monitor. Every call takes the loop's lock
// and is bounded by kAnswerLimit.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/sound/AudioPlatform.hpp"
#include "platform/sound/pulse/Client.hpp"
#include "platform/sound/pulse/RecordStream.hpp"

namespace tunelark::platform::pulse {

class PulseSoundServer final : public SoundServer {
 public:
  PulseSoundServer();
  ~PulseSoundServer() override;

  OSStatus getPropertyDataSize(AudioObjectID object, const AudioObjectPropertyAddress& address,
                               std::uint32_t qualifierSize, const void* qualifier,
                               std::uint32_t& size) override;
  OSStatus getPropertyData(AudioObjectID object, const AudioObjectPropertyAddress& address,
                           std::uint32_t qualifierSize, const void* qualifier, std::uint32_t& size,
                           void* data) override;

  OSStatus createProcessTap(const CATapDescription& description, AudioObjectID& tap) override;
  OSStatus destroyProcessTap(AudioObjectID tap) override;
  OSStatus createAggregateDevice(const PropertyDictionary& description,
                                 AudioObjectID& device) override;
  OSStatus destroyAggregateDevice(AudioObjectID device) override;
  OSStatus createIOProcIDWithBlock(std::optional<AudioDeviceIOProcID>& proc, AudioObjectID device,
                                   EventQueue& queue, AudioDeviceIOBlock block) override;
  OSStatus destroyIOProcID(AudioObjectID device, AudioDeviceIOProcID proc) override;
  OSStatus deviceStart(AudioObjectID device, AudioDeviceIOProcID proc) override;
  OSStatus deviceStop(AudioObjectID device, AudioDeviceIOProcID proc) override;
  // The fragment the server granted the monitor's record stream.
  double deliveryInterval(AudioObjectID device, AudioDeviceIOProcID proc) override;

  std::unique_ptr<AudioEngine> makeEngine() override;
  // From the picture that the server's events keep current; no lock is taken.
  std::optional<AudioObjectID> knownDefaultDevice(bool output) override;

  // What the engines share with the server object.
  Mainloop& loop() { return *loop_; }
  Client& client() { return *client_; }

 private:
  struct Tap {
    std::string uuid;
    std::uint32_t rate = 0;
  };
  struct Aggregate {
    std::string monitor;
    std::uint32_t rate = 0;
    std::optional<AudioDeviceIOProcID> proc;
    std::shared_ptr<const AudioDeviceIOBlock> block;
    std::unique_ptr<RecordStream> stream;
  };

  static AudioObjectID idFor(std::uint32_t epoch, std::uint32_t index, bool sink);
  AudioObjectID idOf(const Device& device) const;
  // Every device: all sinks, then all sources that are not monitors, each in index order.
  // The caller holds the main-loop lock.
  std::vector<AudioObjectID> deviceIds() const;
  const Device* deviceWithId(AudioObjectID id) const;
  const Device* sinkNamed(const std::string& name) const;
  // The default output or input device's id, or kAudioObjectUnknown when there is none.
  AudioObjectID defaultId(bool output) const;
  bool hasDevices(bool output) const;

  std::unique_ptr<Mainloop> loop_;
  std::unique_ptr<Client> client_;
  std::map<AudioObjectID, Tap> taps_;
  std::map<AudioObjectID, Aggregate> aggregates_;
  AudioObjectID nextObject_ = 0x40000000;
  AudioDeviceIOProcID nextProc_ = 1;
};

}  // namespace tunelark::platform::pulse
