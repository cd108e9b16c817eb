/*
 * Answers property queries about devices and taps. A query takes the loop's lock, serves a tap
 * from its own record, and otherwise has ensure() supply a live connection before it looks in the
 * client's snapshot. Device ids are computed from the connection's epoch and the server's index
 * each time, so listing, lookup and defaults must all go through idFor(). knownDefaultDevice()
 * works without the lock, from what the client last published.
 */
#include "platform/sound/pulse/PulseSoundServer.hpp"

#include <pulse/error.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace tunelark::platform::pulse {

namespace {

// Copies `value` as the property's data; T may be a string reference, whose own bytes are
// the data.
template <typename T>
OSStatus put(const T& value, std::uint32_t& size, void* data) {
  constexpr auto kSize =
      static_cast<std::uint32_t>(sizeof(T));  // NOLINT(bugprone-sizeof-expression)
  // A refusal writes nothing and leaves `size` as it was; on success `size` becomes the bytes
  // written, so 100 offered for a 4-byte id comes back as 4.
  if (size < kSize || data == nullptr) return kAudioBadPropertySize;
  std::memcpy(data, &value, kSize);
  size = kSize;
  return kAudioOk;
}

}  // namespace

// The client keeps a reference to the loop, so the loop is made first; a PulseError from it
// reaches the caller.
PulseSoundServer::PulseSoundServer()
    : loop_(std::make_unique<Mainloop>()), client_(std::make_unique<Client>(*loop_)) {}

PulseSoundServer::~PulseSoundServer() {
  {
    // The lock covers only this block: closing the connection needs it, while the loop's
    // destructor joins its thread and must run without it. Aggregates go first because their
    // streams run on the client's connection.
    Mainloop::Lock hold(*loop_);
    aggregates_.clear();
    client_.reset();
  }
  loop_.reset();
}

// For example, epoch 1 and index 3 give 0x100 + 0x100000 + 6 = 0x100106 for a sink and 0x100107
// for a source.
AudioObjectID PulseSoundServer::idFor(std::uint32_t epoch, std::uint32_t index, bool sink) {
  // Index and kind in the low 20 bits, the connection count above them: never 0 or 1,
  // never a tap's or aggregate's id, and never reused for a device of a later connection.
  return 0x100 + ((epoch & 0x3FF) << 20) + ((index & 0x7FFFF) << 1) + (sink ? 0 : 1);
}

AudioObjectID PulseSoundServer::idOf(const Device& device) const {
  return idFor(client_->epoch(), device.index, device.sink);
}

std::vector<AudioObjectID> PulseSoundServer::deviceIds() const {
  const auto& snapshot = client_->snapshot();
  std::vector<AudioObjectID> ids;
  for (const auto& sink : snapshot.sinks) ids.push_back(idOf(sink));
  for (const auto& source : snapshot.sources) {
    if (!source.isMonitor) ids.push_back(idOf(source));
  }
  return ids;
}

// A monitor's id finds nothing, as deviceIds() leaves monitors out. The pointer leads into the
// snapshot, so it is good only while the lock is held and the snapshot is not replaced.
const Device* PulseSoundServer::deviceWithId(AudioObjectID id) const {
  const auto& snapshot = client_->snapshot();
  for (const auto& sink : snapshot.sinks) {
    if (idOf(sink) == id) return &sink;
  }
  for (const auto& source : snapshot.sources) {
    if (!source.isMonitor && idOf(source) == id) return &source;
  }
  return nullptr;
}

AudioObjectID PulseSoundServer::defaultId(bool output) const {
  const Device* device = client_->defaultDevice(output);
  return device == nullptr ? kAudioObjectUnknown : idOf(*device);
}

// Builds the id with the same idFor() as defaultId(), so the two can be compared.
std::optional<AudioObjectID> PulseSoundServer::knownDefaultDevice(bool output) {
  const auto known = client_->knownDefault(output);
  if (!known) return std::nullopt;
  return idFor(known->epoch, known->index, output);
}

// Monitors do not count as inputs; otherwise a system with nothing but monitors would have
// getPropertyData() try a new connection at each query for the default input.
bool PulseSoundServer::hasDevices(bool output) const {
  const auto& snapshot = client_->snapshot();
  if (output) return !snapshot.sinks.empty();
  return std::any_of(snapshot.sources.begin(), snapshot.sources.end(),
                     [](const Device& source) { return !source.isMonitor; });
}

const Device* PulseSoundServer::sinkNamed(const std::string& name) const {
  for (const auto& sink : client_->snapshot().sinks) {
    if (sink.name == name) return &sink;
  }
  return nullptr;
}

OSStatus PulseSoundServer::getPropertyDataSize(AudioObjectID object,
                                               const AudioObjectPropertyAddress& address,
                                               std::uint32_t /*qualifierSize*/,
                                               const void* /*qualifier*/, std::uint32_t& size) {
  Mainloop::Lock hold(*loop_);
  // A tap's format is on record here, so it is answered even when the server is not.
  if (taps_.count(object) != 0) {
    if (address.mSelector != kSelectorTapFormat) return kAudioUnknownProperty;
    size = sizeof(AudioStreamBasicDescription);
    return kAudioOk;
  }
  if (!client_->ensure()) return kAudioNotRunning;
  if (object == kAudioObjectSystemObject) {
    switch (address.mSelector) {
      case kSelectorDefaultOutput:
      case kSelectorDefaultInput:
        size = 4;
        return kAudioOk;
      case kSelectorDevices:
        size = static_cast<std::uint32_t>(4 * deviceIds().size());
        return kAudioOk;
      default:
        return kAudioUnknownProperty;
    }
  }
  const Device* device = deviceWithId(object);
  if (device == nullptr) return kAudioBadObject;
  switch (address.mSelector) {
    case kSelectorName:
    case kSelectorUID:
      size = kStringRefSize;
      return kAudioOk;
    case kSelectorStreams:
      // One 4-byte id on the device's own side, none on the other: a sink asked in the input scope
      // gives 0.
      size = (device->sink && address.mScope == kScopeOutput) ||
                     (!device->sink && address.mScope == kScopeInput)
                 ? 4
                 : 0;
      return kAudioOk;
    default:
      return kAudioUnknownProperty;
  }
}

OSStatus PulseSoundServer::getPropertyData(AudioObjectID object,
                                           const AudioObjectPropertyAddress& address,
                                           std::uint32_t /*qualifierSize*/,
                                           const void* /*qualifier*/, std::uint32_t& size,
                                           void* data) {
  Mainloop::Lock hold(*loop_);
  if (auto tap = taps_.find(object); tap != taps_.end()) {
    if (address.mSelector != kSelectorTapFormat) return kAudioUnknownProperty;
    AudioStreamBasicDescription format;
    format.mSampleRate = tap->second.rate;
    format.mFormatID = kAudioFormatLinearPCM;
    format.mFormatFlags = kAudioFormatFlagIsFloat;
    // Two channels of 4-byte floats make 8 bytes a frame, with one frame to a packet.
    format.mBytesPerPacket = 8;
    format.mFramesPerPacket = 1;
    format.mBytesPerFrame = 8;
    format.mChannelsPerFrame = 2;
    format.mBitsPerChannel = 32;
    return put(format, size, data);
  }
  if (!client_->ensure()) return kAudioNotRunning;
  if (object == kAudioObjectSystemObject) {
    switch (address.mSelector) {
      case kSelectorDefaultOutput:
      case kSelectorDefaultInput: {
        const bool output = address.mSelector == kSelectorDefaultOutput;
        AudioObjectID id = defaultId(output);
        // Devices but no default: PipeWire's session manager has not chosen yet, or this
        // connection missed it. A new connection tells which.
        if (id == kAudioObjectUnknown && hasDevices(output) && client_->renew()) {
          // Looked up afresh, since ids carry the epoch and the new connection has its own
          // snapshot. If there is still no default, the caller gets kAudioObjectUnknown with
          // kAudioOk.
          id = defaultId(output);
        }
        return put(id, size, data);
      }
      case kSelectorDevices: {
        const auto ids = deviceIds();
        // Room counts whole ids, and a longer list is cut: 10 bytes take 2 ids and give a size of
        // 8. The list may have grown since getPropertyDataSize() answered, as the lock is released
        // in between.
        const std::size_t room = data == nullptr ? 0 : size / 4;
        const std::size_t count = std::min(room, ids.size());
        if (count > 0) std::memcpy(data, ids.data(), count * 4);
        size = static_cast<std::uint32_t>(count * 4);
        return kAudioOk;
      }
      default:
        return kAudioUnknownProperty;
    }
  }
  const Device* device = deviceWithId(object);
  if (device == nullptr) return kAudioBadObject;
  switch (address.mSelector) {
    case kSelectorName:
    case kSelectorUID: {
      // Checked before createString(), so a call refused here makes no string.
      if (size < kStringRefSize || data == nullptr) return kAudioBadPropertySize;
      StringRef text =
          createString(address.mSelector == kSelectorName ? device->description : device->name);
      return put(text, size, data);
    }
    default:
      return kAudioUnknownProperty;
  }
}

}  // namespace tunelark::platform::pulse
