// The audio object model: objects named by 32-bit ids with properties read by address.
// Every call returns a status (AudioStatus.hpp); 0 is success.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/sound/AudioStatus.hpp"

namespace tunelark::platform {

using AudioObjectID = std::uint32_t;

inline constexpr AudioObjectID kAudioObjectUnknown = 0;
// Owns the default-device and device-list properties.
inline constexpr AudioObjectID kAudioObjectSystemObject = 1;

struct AudioObjectPropertyAddress {
  std::uint32_t mSelector = 0;
  std::uint32_t mScope = 0;
  std::uint32_t mElement = 0;
};

inline constexpr std::uint32_t kSelectorDefaultOutput = fourCC("dOut");
inline constexpr std::uint32_t kSelectorDefaultInput = fourCC("dIn ");
inline constexpr std::uint32_t kSelectorDevices = fourCC("dev#");
inline constexpr std::uint32_t kSelectorName = fourCC("lnam");
inline constexpr std::uint32_t kSelectorUID = fourCC("uid ");
inline constexpr std::uint32_t kSelectorStreams = fourCC("stm#");
inline constexpr std::uint32_t kSelectorTapFormat = fourCC("tfmt");
inline constexpr std::uint32_t kScopeGlobal = fourCC("glob");
inline constexpr std::uint32_t kScopeOutput = fourCC("outp");
inline constexpr std::uint32_t kScopeInput = fourCC("inpt");
inline constexpr std::uint32_t kElementMain = 0;

// A string property's value: a text owned by whoever received it, who copies it out with
// stringText() and gives it back with releaseString() exactly once.
struct AudioString;
using StringRef = const AudioString*;
// The data size of a string property: one reference.
// NOLINTNEXTLINE(bugprone-sizeof-expression): the reference itself is the property's data.
inline constexpr std::uint32_t kStringRefSize = sizeof(StringRef);
StringRef createString(std::string text);
std::string stringText(StringRef string);
void releaseString(StringRef string);

// The 40-byte stream format of a tap ('tfmt').
struct AudioStreamBasicDescription {
  double mSampleRate = 0;
  std::uint32_t mFormatID = 0;
  std::uint32_t mFormatFlags = 0;
  std::uint32_t mBytesPerPacket = 0;
  std::uint32_t mFramesPerPacket = 0;
  std::uint32_t mBytesPerFrame = 0;
  std::uint32_t mChannelsPerFrame = 0;
  std::uint32_t mBitsPerChannel = 0;
  std::uint32_t mReserved = 0;
};
static_assert(sizeof(AudioStreamBasicDescription) == 40);
inline constexpr std::uint32_t kAudioFormatLinearPCM = fourCC("lpcm");
inline constexpr std::uint32_t kAudioFormatFlagIsFloat = 1;

// Reads properties of audio objects. Implementations are safe to call from any thread and
// never block longer than a bounded wait for the sound server.
class AudioObjects {
 public:
  virtual ~AudioObjects() = default;

  // On success `size` holds the byte size of the property's data.
  virtual OSStatus getPropertyDataSize(AudioObjectID object,
                                       const AudioObjectPropertyAddress& address,
                                       std::uint32_t qualifierSize, const void* qualifier,
                                       std::uint32_t& size) = 0;

  // `size` holds the capacity of `data` in bytes on entry and the bytes written on success.
  // A string property writes one StringRef that the caller must release.
  virtual OSStatus getPropertyData(AudioObjectID object, const AudioObjectPropertyAddress& address,
                                   std::uint32_t qualifierSize, const void* qualifier,
                                   std::uint32_t& size, void* data) = 0;
  // The default output (or input) device as far as it is known without asking the server;
  // absent when that cannot be told (no device, no live connection, nothing known yet):
  // then only getPropertyData answers. Any thread; never blocks or waits for a lock that
  // a query may hold.
  virtual std::optional<AudioObjectID> knownDefaultDevice(bool /*output*/) { return std::nullopt; }
};

}  // namespace tunelark::platform
