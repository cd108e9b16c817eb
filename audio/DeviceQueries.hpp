// Facts about audio devices read from the audio object model. Stateless; any thread.
// Failures come back as absent values, empty lists or the name "?"; nothing is printed.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/sound/AudioObjects.hpp"

namespace tunelark {

using platform::AudioObjectID;

struct DeviceEntry {
  AudioObjectID id = 0;
  bool output = false;  // has at least one output stream
  bool input = false;   // has at least one input stream
  bool operator==(const DeviceEntry&) const = default;
};

// The default output (or input) device; absent when the query fails or names no device.
std::optional<AudioObjectID> defaultDevice(platform::AudioObjects& objects, bool output);

// A string property of `object` in the global scope; absent when the query fails or
// yields no string.
std::optional<std::string> stringProperty(platform::AudioObjects& objects, AudioObjectID object,
                                          std::uint32_t selector);

// The device's name, or "?" when it has none.
std::string deviceName(platform::AudioObjects& objects, AudioObjectID device);

// Every device in the order the platform lists them; empty when the list query fails.
std::vector<DeviceEntry> allDevices(platform::AudioObjects& objects);

}  // namespace tunelark
