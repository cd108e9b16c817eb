/*
 * Turns property queries on the platform's audio objects into plain values: the default device, a
 * device's name, and the list of devices with the directions they have streams for. Each query is
 * addressed by selector, scope and element, and a failed one becomes an empty optional, "?", false
 * or an empty list, so callers never handle a status. Nothing is kept between calls.
 */
#include "audio/DeviceQueries.hpp"

namespace tunelark {

using namespace platform;

std::optional<AudioObjectID> defaultDevice(AudioObjects& objects, bool output) {
  const AudioObjectPropertyAddress address{output ? kSelectorDefaultOutput : kSelectorDefaultInput,
                                           kScopeGlobal, kElementMain};
  AudioObjectID result = 0;
  std::uint32_t size = sizeof(result);
  const OSStatus status =
      objects.getPropertyData(kAudioObjectSystemObject, address, 0, nullptr, size, &result);
  // Id 0 means no device even when the query succeeds. Two such answers compare equal, so the
  // runner does not take them for a device change.
  if (status != kAudioOk || result == 0) return std::nullopt;
  return result;
}

std::optional<std::string> stringProperty(AudioObjects& objects, AudioObjectID object,
                                          std::uint32_t selector) {
  const AudioObjectPropertyAddress address{selector, kScopeGlobal, kElementMain};
  StringRef reference = nullptr;
  std::uint32_t size = platform::kStringRefSize;
  const OSStatus status = objects.getPropertyData(object, address, 0, nullptr, size, &reference);
  if (status != kAudioOk || reference == nullptr) return std::nullopt;
  // The text must be taken before the reference is released, as the reference cannot be used
  // afterwards.
  std::string text = stringText(reference);
  releaseString(reference);
  return text;
}

std::string deviceName(AudioObjects& objects, AudioObjectID device) {
  return stringProperty(objects, device, kSelectorName).value_or("?");
}

namespace {

bool hasStreams(AudioObjects& objects, AudioObjectID device, std::uint32_t scope) {
  const AudioObjectPropertyAddress address{kSelectorStreams, scope, kElementMain};
  std::uint32_t size = 0;
  // The size alone answers the question, so the streams are never fetched; a failed query counts
  // as having none.
  return objects.getPropertyDataSize(device, address, 0, nullptr, size) == kAudioOk && size != 0;
}

}  // namespace

std::vector<DeviceEntry> allDevices(AudioObjects& objects) {
  const AudioObjectPropertyAddress address{kSelectorDevices, kScopeGlobal, kElementMain};
  std::uint32_t size = 0;
  if (objects.getPropertyDataSize(kAudioObjectSystemObject, address, 0, nullptr, size) !=
          kAudioOk ||
      size == 0) {
    return {};
  }
  // The count stays what the size query said, whatever the data query reports back; ids
  // it did not write stay 0.
  std::vector<AudioObjectID> ids(size / 4, 0);
  std::uint32_t filled = size;
  if (objects.getPropertyData(kAudioObjectSystemObject, address, 0, nullptr, filled, ids.data()) !=
      kAudioOk) {
    return {};
  }
  std::vector<DeviceEntry> devices;
  devices.reserve(ids.size());
  // A size of 12 bytes makes three ids and so three entries, in the order reported; one with no
  // streams in either direction is listed too, with both flags false.
  for (const AudioObjectID id : ids) {
    devices.push_back(
        {id, hasStreams(objects, id, kScopeOutput), hasStreams(objects, id, kScopeInput)});
  }
  return devices;
}

}  // namespace tunelark
