// Process taps, aggregate devices and IO procs: the way to hear what every application
// plays. Tap and aggregate device ids live in the same id space as AudioObjects, so a
// tap's format is read as its 'tfmt' property.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "platform/sound/AudioObjects.hpp"
#include "platform/system/EventLoop.hpp"

namespace tunelark::platform {

// What a tap listens to: a stereo mix-down of every process except the excluded ones.
class CATapDescription {
 public:
  static CATapDescription stereoGlobalTapButExcludeProcesses(std::vector<int> processes);
  void setUUID(std::string uuid) { uuid_ = std::move(uuid); }
  const std::string& UUID() const { return uuid_; }
  bool stereoMixdown() const { return stereo_; }
  const std::vector<int>& excludedProcesses() const { return excluded_; }

 private:
  std::string uuid_;
  bool stereo_ = true;
  std::vector<int> excluded_;
};

// A dictionary with string keys whose values are texts, Booleans or arrays of dictionaries.
struct PropertyValue;
using PropertyDictionary = std::vector<std::pair<std::string, PropertyValue>>;
struct PropertyValue {
  std::variant<std::string, bool, std::vector<PropertyDictionary>> value;
  // Made where the type is complete: clang checks the dictionary's pair type while this
  // class is still being defined.
  ~PropertyValue();
};
// The value under `key`, or null.
const PropertyValue* lookUp(const PropertyDictionary& dictionary, const std::string& key);
const std::string* textAt(const PropertyDictionary& dictionary, const std::string& key);

struct AudioBuffer {
  std::uint32_t mNumberChannels = 0;  // interleaved in this buffer
  std::uint32_t mDataByteSize = 0;
  void* mData = nullptr;
};

struct AudioBufferList {
  std::uint32_t mNumberBuffers = 0;
  AudioBuffer* mBuffers = nullptr;  // mNumberBuffers entries
};

struct AudioTimeStamp {
  double mSampleTime = 0;
  std::uint64_t mHostTime = 0;
};

// Called once per IO cycle with (now, input, input time, output, output time); the
// pointers are valid only during the call.
using AudioDeviceIOBlock =
    std::function<void(const AudioTimeStamp*, const AudioBufferList*, const AudioTimeStamp*,
                       AudioBufferList*, const AudioTimeStamp*)>;
using AudioDeviceIOProcID = std::uint64_t;

// Any thread; every call is bounded in time like AudioObjects.
class ProcessTaps {
 public:
  virtual ~ProcessTaps() = default;
  virtual OSStatus createProcessTap(const CATapDescription& description, AudioObjectID& tap) = 0;
  virtual OSStatus destroyProcessTap(AudioObjectID tap) = 0;
  virtual OSStatus createAggregateDevice(const PropertyDictionary& description,
                                         AudioObjectID& device) = 0;
  virtual OSStatus destroyAggregateDevice(AudioObjectID device) = 0;
  // The block runs one IO cycle at a time until the proc is destroyed: on the thread that
  // delivers the device's data where the platform has one (the sound library's own, with
  // its lock held: the block must not call back into these seams), else on `queue`, which
  // must then outlive the proc.
  virtual OSStatus createIOProcIDWithBlock(std::optional<AudioDeviceIOProcID>& proc,
                                           AudioObjectID device, EventQueue& queue,
                                           AudioDeviceIOBlock block) = 0;
  virtual OSStatus destroyIOProcID(AudioObjectID device, AudioDeviceIOProcID proc) = 0;
  virtual OSStatus deviceStart(AudioObjectID device, AudioDeviceIOProcID proc) = 0;
  // After it returns no new IO cycle starts.
  virtual OSStatus deviceStop(AudioObjectID device, AudioDeviceIOProcID proc) = 0;
  // After a successful deviceStart(): the seconds between two IO cycles as the sound
  // library granted them; 0 when unknown, which the reader takes for a short interval.
  virtual double deliveryInterval(AudioObjectID /*device*/, AudioDeviceIOProcID /*proc*/) {
    return 0;
  }
};

}  // namespace tunelark::platform
