/*
 * Answers size and data queries on audio object ids from the client's picture of the server. Both
 * queries hold the loop's lock throughout, look among the taps first, then ensure a connection,
 * and only then treat the id as the system object or search the devices for it. Device ids are
 * computed from the connection count, node id and kind, not stored, so a lookup computes them
 * again and compares. The device pointers belong to the client and are used only under the lock.
 */
#include "platform/sound/pipewire/PipeWireSoundServer.hpp"

#include <algorithm>
#include <cstring>
#include <vector>

namespace tunelark::platform::pipewire {

namespace {

// Copies `value` as the property's data; T may be a string reference, whose own bytes are
// the data.
template <typename T>
OSStatus put(const T& value, std::uint32_t& size, void* data) {
  constexpr auto kSize =
      static_cast<std::uint32_t>(sizeof(T));  // NOLINT(bugprone-sizeof-expression)
  // A short size or null data leaves both `data` and `size` untouched; a size larger than needed
  // is accepted and lowered to the bytes written.
  if (size < kSize || data == nullptr) return kAudioBadPropertySize;
  std::memcpy(data, &value, kSize);
  size = kSize;
  return kAudioOk;
}

}  // namespace

PipeWireSoundServer::PipeWireSoundServer()
    : loop_(std::make_unique<ThreadLoop>()), client_(std::make_unique<Client>(*loop_)) {}

PipeWireSoundServer::~PipeWireSoundServer() {
  {
    // The aggregates hold streams made on the client's connection, so they go first, and the
    // client's destructor needs the lock too. The loop goes last, outside this scope, because its
    // destructor joins the thread and must run without the lock.
    ThreadLoop::Lock hold(*loop_);
    aggregates_.clear();
    client_.reset();
  }
  loop_.reset();
}

// For example, epoch 1 and node 50 give 0x100 + 0x100000 + 0x64 = 0x100164 for a sink and 0x100165
// for a source.
AudioObjectID PipeWireSoundServer::idFor(std::uint32_t epoch, std::uint32_t node, bool sink) {
  // Node id and kind in the low 20 bits, the connection count above them: never 0 or 1,
  // never a tap's or aggregate's id, and never reused for a device of a later connection.
  return 0x100 + ((epoch & 0x3FF) << 20) + ((node & 0x7FFFF) << 1) + (sink ? 0 : 1);
}

AudioObjectID PipeWireSoundServer::idOf(const Device& device) const {
  return idFor(client_->epoch(), device.id, device.sink);
}

// Sinks come before sources, each group in the client's order.
std::vector<AudioObjectID> PipeWireSoundServer::deviceIds() const {
  std::vector<AudioObjectID> ids;
  for (const bool sinks : {true, false}) {
    for (const Device* device : client_->devices(sinks)) ids.push_back(idOf(*device));
  }
  return ids;
}

// The whole id is compared, epoch bits included, so an id from the connection just before this one
// finds nothing and gives null.
const Device* PipeWireSoundServer::deviceWithId(AudioObjectID id) const {
  for (const bool sinks : {true, false}) {
    for (const Device* device : client_->devices(sinks)) {
      if (idOf(*device) == id) return device;
    }
  }
  return nullptr;
}

AudioObjectID PipeWireSoundServer::defaultId(bool output) const {
  const Device* device = client_->defaultDevice(output);
  return device == nullptr ? kAudioObjectUnknown : idOf(*device);
}

// Takes no lock: the client hands out epoch and node id together, and idFor() turns them into the
// same id that getPropertyData() gives for that device.
std::optional<AudioObjectID> PipeWireSoundServer::knownDefaultDevice(bool output) {
  const auto known = client_->knownDefault(output);
  if (!known) return std::nullopt;
  return idFor(known->epoch, known->id, output);
}

const Device* PipeWireSoundServer::sinkNamed(const std::string& name) const {
  for (const Device* sink : client_->devices(true)) {
    if (sink->name == name) return sink;
  }
  return nullptr;
}

OSStatus PipeWireSoundServer::getPropertyDataSize(AudioObjectID object,
                                                  const AudioObjectPropertyAddress& address,
                                                  std::uint32_t /*qualifierSize*/,
                                                  const void* /*qualifier*/, std::uint32_t& size) {
  ThreadLoop::Lock hold(*loop_);
  // A tap is answered from the server's own table before ensure(), so its format can be read
  // without a live connection.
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
        // The lock is released before the caller asks for the data, so the list may have grown or
        // shrunk by then; getPropertyData() copies no more than fits.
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
      // The size alone tells the direction: a sink has one 4-byte stream id in the output scope
      // and none in the input scope, a source the reverse.
      size = (device->sink && address.mScope == kScopeOutput) ||
                     (!device->sink && address.mScope == kScopeInput)
                 ? 4
                 : 0;
      return kAudioOk;
    default:
      return kAudioUnknownProperty;
  }
}

OSStatus PipeWireSoundServer::getPropertyData(AudioObjectID object,
                                              const AudioObjectPropertyAddress& address,
                                              std::uint32_t /*qualifierSize*/,
                                              const void* /*qualifier*/, std::uint32_t& size,
                                              void* data) {
  ThreadLoop::Lock hold(*loop_);
  if (auto tap = taps_.find(object); tap != taps_.end()) {
    if (address.mSelector != kSelectorTapFormat) return kAudioUnknownProperty;
    // Two interleaved 32-bit floats make a frame of 2 * 4 = 8 bytes, and a packet is one frame.
    // The rate is the one the tap stored when it was created.
    AudioStreamBasicDescription format;
    format.mSampleRate = tap->second.rate;
    format.mFormatID = kAudioFormatLinearPCM;
    format.mFormatFlags = kAudioFormatFlagIsFloat;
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
        return put(defaultId(output), size, data);
      }
      case kSelectorDevices: {
        const auto ids = deviceIds();
        // Copies as many whole ids as fit and reports the bytes used: with three devices and a
        // size of 10, room is 2 and size becomes 8. Null data gives a size of 0 and still
        // succeeds.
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
      // Checked before the string is made; put() would refuse only afterwards, leaving a new
      // string that never reached the caller.
      if (size < kStringRefSize || data == nullptr) return kAudioBadPropertySize;
      StringRef text =
          createString(address.mSelector == kSelectorName ? device->description : device->name);
      return put(text, size, data);
    }
    default:
      return kAudioUnknownProperty;
  }
}

}  // namespace tunelark::platform::pipewire
