// A scriptable stand-in for the three audio seams: property answers per address, a
// status per tap call, an engine with a chosen format and start result. Every call that
// changes something is written to `log` in order, e.g. "createProcessTap", "deviceStop".
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "platform/sound/AudioPlatform.hpp"

namespace tunelark::test {

using platform::AudioObjectID;
using platform::OSStatus;

class FakeAudio final : public platform::SoundServer {
 public:
  struct Answer {
    OSStatus status = 0;
    std::vector<unsigned char> bytes;       // the property's data
    std::optional<std::uint32_t> dataSize;  // what the size query reports; bytes.size() if unset
    bool isString = false;
    std::optional<std::string> text;  // a string property; absent gives a null reference
  };

  // Answers for (object, selector, scope); unset addresses fail with "who?".
  void set(AudioObjectID object, std::uint32_t selector, std::uint32_t scope, Answer answer);
  void fail(AudioObjectID object, std::uint32_t selector, OSStatus status,
            std::uint32_t scope = platform::kScopeGlobal);
  void setId(AudioObjectID object, std::uint32_t selector, AudioObjectID id);
  void setString(AudioObjectID object, std::uint32_t selector, std::optional<std::string> text);
  // A device with a name and UID and the default output or input ('dOut'/'dIn ').
  void addOutput(AudioObjectID id, const std::string& name, bool makeDefault = true);
  void addInput(AudioObjectID id, const std::string& name, bool makeDefault = true);
  void setTapFormat(const platform::AudioStreamBasicDescription& format);

  // Set: knownDefaultDevice() answers from the default's answer, as a platform whose
  // delivering thread knows it; else it knows nothing.
  bool knowsDefault = false;
  std::atomic<int> defaultQueries{0};  // getPropertyData for 'dOut' or 'dIn '
  std::atomic<int> knownDefaultAsks{0};

  // Tap statuses; 0 succeeds.
  OSStatus tapStatus = 0, aggregateStatus = 0, ioProcStatus = 0, startStatus = 0;
  AudioObjectID nextTap = 500, nextAggregate = 600;
  // What a started engine or IO proc reports as its delivery interval, in seconds.
  double interval = 0;
  // Engine script.
  platform::AudioFormat inputFormat{2, 44100, true};
  std::optional<std::string> startError;  // set: the engine will not start

  // What happened.
  std::vector<std::string> log;
  std::optional<platform::PropertyDictionary> aggregateDescription;
  std::optional<platform::CATapDescription> tapDescription;
  platform::AudioDeviceIOBlock ioBlock;
  platform::EventQueue* ioQueue = nullptr;
  platform::AudioNodeTapBlock tapBlock;
  std::uint32_t tapBufferSize = 0;
  int liveTaps = 0, liveAggregates = 0, enginesMade = 0;

  OSStatus getPropertyDataSize(AudioObjectID object,
                               const platform::AudioObjectPropertyAddress& address,
                               std::uint32_t qualifierSize, const void* qualifier,
                               std::uint32_t& size) override;
  OSStatus getPropertyData(AudioObjectID object,
                           const platform::AudioObjectPropertyAddress& address,
                           std::uint32_t qualifierSize, const void* qualifier, std::uint32_t& size,
                           void* data) override;
  OSStatus createProcessTap(const platform::CATapDescription& description,
                            AudioObjectID& tap) override;
  OSStatus destroyProcessTap(AudioObjectID tap) override;
  OSStatus createAggregateDevice(const platform::PropertyDictionary& description,
                                 AudioObjectID& device) override;
  OSStatus destroyAggregateDevice(AudioObjectID device) override;
  OSStatus createIOProcIDWithBlock(std::optional<platform::AudioDeviceIOProcID>& proc,
                                   AudioObjectID device, platform::EventQueue& queue,
                                   platform::AudioDeviceIOBlock block) override;
  OSStatus destroyIOProcID(AudioObjectID device, platform::AudioDeviceIOProcID proc) override;
  OSStatus deviceStart(AudioObjectID device, platform::AudioDeviceIOProcID proc) override;
  OSStatus deviceStop(AudioObjectID device, platform::AudioDeviceIOProcID proc) override;
  double deliveryInterval(AudioObjectID device, platform::AudioDeviceIOProcID proc) override;
  std::unique_ptr<platform::AudioEngine> makeEngine() override;
  std::optional<AudioObjectID> knownDefaultDevice(bool output) override;

 private:
  const Answer* find(AudioObjectID object,
                     const platform::AudioObjectPropertyAddress& address) const;
  std::map<std::tuple<AudioObjectID, std::uint32_t, std::uint32_t>, Answer> answers_;
};

}  // namespace tunelark::test
