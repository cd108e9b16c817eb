/*
 * Serves an interface of audio objects, properties, taps and aggregate devices from a PulseAudio
 * server. Property calls answer from the client's snapshot of sinks and sources. To capture what a
 * sink plays, a caller makes a tap, names it and the sink in an aggregate device, adds a proc with
 * a queue and a block, and starts it; that opens a record stream on the sink's monitor, whose
 * callback passes the samples to the queue, where the block runs. The property, tap, aggregate and
 * proc calls hold the main loop's lock while they use the client, taps_ and aggregates_.
 */
#include "platform/pulse/PulseSoundServer.hpp"

#include <pulse/error.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace tunelark::platform::pulse {

namespace {

// What PulseAudio's server reports as the default sink when there is none.
constexpr const char* kNoDefaultSink = "@DEFAULT_SINK@";

OSStatus statusOf(int error) {
  switch (error) {
    case PA_ERR_CONNECTIONREFUSED:
    case PA_ERR_CONNECTIONTERMINATED:
    case PA_ERR_TIMEOUT:
      return kAudioNotRunning;
    case PA_ERR_NOENTITY:
      return kAudioBadDevice;
    default:
      return kAudioUnspecified;
  }
}

template <typename T>
OSStatus put(const T& value, std::uint32_t& size, void* data) {
  if (size < sizeof(T) || data == nullptr) return kAudioBadPropertySize;
  std::memcpy(data, &value, sizeof(T));
  size = sizeof(T);
  return kAudioOk;
}

}  // namespace

PulseSoundServer::PulseSoundServer()
    : loop_(std::make_unique<Mainloop>()), client_(std::make_unique<Client>(*loop_)) {}

// Streams go before the client they were opened on, both under the lock; the inner scope then
// releases the lock, because the loop it belongs to is destroyed last.
PulseSoundServer::~PulseSoundServer() {
  {
    Mainloop::Lock hold(*loop_);
    aggregates_.clear();
    client_.reset();
  }
  loop_.reset();
}

// With epoch 1, a sink with index 3 gets 0x100 + 0x100000 + 6 = 0x100106, and a source with index
// 3 gets 0x100107.
AudioObjectID PulseSoundServer::idOf(const Device& device) const {
  // Index and kind in the low 20 bits, the connection count above them: never 0 or 1,
  // never a tap's or aggregate's id, and never reused for a device of a later connection.
  return 0x100 + ((client_->epoch() & 0x3FF) << 20) + ((device.index & 0x7FFFF) << 1) +
         (device.sink ? 0 : 1);
}

// Monitor sources are skipped here and in the device list, so a monitor can't be addressed by id.
// The pointer leads into the snapshot, so use it only while the lock is held.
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
      // Two sinks and three sources, two of them monitors, give 4 * (1 + 2) = 12 bytes.
      case kSelectorDevices: {
        std::uint32_t count = 0;
        for (const auto& source : client_->snapshot().sources) count += source.isMonitor ? 0 : 1;
        size = 4 * (count + static_cast<std::uint32_t>(client_->snapshot().sinks.size()));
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
    case kSelectorUID:
      size = sizeof(StringRef);
      return kAudioOk;
    // The size itself is the answer: one stream of 4 bytes when the scope fits the device's
    // direction, none otherwise, so a caller can tell outputs from inputs.
    case kSelectorStreams:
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
    // Stereo 32-bit float makes 2 channels * 4 bytes = 8 bytes a frame, with one frame a packet.
    // deviceStart() must record in this same layout.
    format.mBytesPerPacket = 8;
    format.mFramesPerPacket = 1;
    format.mBytesPerFrame = 8;
    format.mChannelsPerFrame = 2;
    format.mBitsPerChannel = 32;
    return put(format, size, data);
  }
  if (!client_->ensure()) return kAudioNotRunning;
  const auto& snapshot = client_->snapshot();
  if (object == kAudioObjectSystemObject) {
    switch (address.mSelector) {
      case kSelectorDefaultOutput: {
        const Device* sink =
            snapshot.defaultSink == kNoDefaultSink ? nullptr : sinkNamed(snapshot.defaultSink);
        return put<AudioObjectID>(sink == nullptr ? kAudioObjectUnknown : idOf(*sink), size, data);
      }
      case kSelectorDefaultInput: {
        AudioObjectID id = kAudioObjectUnknown;
        for (const auto& source : snapshot.sources) {
          // A monitor as the default input would record the speakers: no input device.
          if (source.name == snapshot.defaultSource && !source.isMonitor) id = idOf(source);
        }
        return put(id, size, data);
      }
      case kSelectorDevices: {
        std::vector<AudioObjectID> ids;
        for (const auto& sink : snapshot.sinks) ids.push_back(idOf(sink));
        for (const auto& source : snapshot.sources) {
          if (!source.isMonitor) ids.push_back(idOf(source));
        }
        // The list may have grown since the size was asked, so only whole ids that fit are copied:
        // 14 bytes hold 3. The size written back tells how much was copied; with no buffer it is
        // 0.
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
      // Checked before createString() so that no string is made that put() would then refuse to
      // hand out.
      if (size < sizeof(StringRef) || data == nullptr) return kAudioBadPropertySize;
      // The UID is the PulseAudio name, which createAggregateDevice() expects back as master; the
      // name is the readable description.
      StringRef text =
          createString(address.mSelector == kSelectorName ? device->description : device->name);
      return put(text, size, data);
    }
    default:
      return kAudioUnknownProperty;
  }
}

// Opens nothing yet: it notes the UUID, by which an aggregate finds the tap, and the sample rate
// of the current default sink. Without a default sink the tap isn't made.
OSStatus PulseSoundServer::createProcessTap(const CATapDescription& description,
                                            AudioObjectID& tap) {
  Mainloop::Lock hold(*loop_);
  if (!client_->ensure()) return kAudioNotRunning;
  const auto& snapshot = client_->snapshot();
  const Device* sink =
      snapshot.defaultSink == kNoDefaultSink ? nullptr : sinkNamed(snapshot.defaultSink);
  if (sink == nullptr) return kAudioBadDevice;
  tap = nextObject_++;
  taps_[tap] = Tap{description.UUID(), sink->rate};
  return kAudioOk;
}

OSStatus PulseSoundServer::destroyProcessTap(AudioObjectID tap) {
  Mainloop::Lock hold(*loop_);
  return taps_.erase(tap) == 1 ? kAudioOk : kAudioBadObject;
}

// Needs the sink's name as master and the UUID of an existing tap as uid in the first entry of
// taps; further entries are ignored. Missing entries, an unknown tap, no server and an unknown
// sink each give their own error, and `device` is written only on success.
OSStatus PulseSoundServer::createAggregateDevice(const PropertyDictionary& description,
                                                 AudioObjectID& device) {
  Mainloop::Lock hold(*loop_);
  const std::string* master = textAt(description, "master");
  const PropertyValue* taps = lookUp(description, "taps");
  const auto* tapList = taps ? std::get_if<std::vector<PropertyDictionary>>(&taps->value) : nullptr;
  const std::string* tapUid =
      tapList && !tapList->empty() ? textAt(tapList->front(), "uid") : nullptr;
  if (master == nullptr || tapUid == nullptr) return kAudioIllegalOperation;
  const Tap* tap = nullptr;
  for (const auto& [id, entry] : taps_) {
    if (entry.uuid == *tapUid) tap = &entry;
  }
  if (tap == nullptr) return kAudioBadObject;
  if (!client_->ensure()) return kAudioNotRunning;
  const Device* sink = sinkNamed(*master);
  if (sink == nullptr) return kAudioBadDevice;
  device = nextObject_++;
  Aggregate& aggregate = aggregates_[device];
  aggregate.monitor = sink->monitorName;
  // The rate comes from the tap, which may have been made for another sink; the server then
  // converts. Nothing points to the tap afterwards, so it may be destroyed first.
  aggregate.rate = tap->rate;
  return kAudioOk;
}

OSStatus PulseSoundServer::destroyAggregateDevice(AudioObjectID device) {
  Mainloop::Lock hold(*loop_);
  return aggregates_.erase(device) == 1 ? kAudioOk : kAudioBadObject;
}

OSStatus PulseSoundServer::createIOProcIDWithBlock(std::optional<AudioDeviceIOProcID>& proc,
                                                   AudioObjectID device, EventQueue& queue,
                                                   AudioDeviceIOBlock block) {
  Mainloop::Lock hold(*loop_);
  auto found = aggregates_.find(device);
  if (found == aggregates_.end()) return kAudioBadObject;
  if (found->second.proc) return kAudioIllegalOperation;
  found->second.proc = nextProc_++;
  found->second.queue = &queue;
  // Shared, because deliveries already queued keep the block and may still run it after
  // deviceStop() or destroyIOProcID() has returned. The queue is held by plain pointer and must
  // outlive the stream.
  found->second.block = std::make_shared<const AudioDeviceIOBlock>(std::move(block));
  proc = found->second.proc;
  return kAudioOk;
}

OSStatus PulseSoundServer::destroyIOProcID(AudioObjectID device, AudioDeviceIOProcID proc) {
  Mainloop::Lock hold(*loop_);
  auto found = aggregates_.find(device);
  if (found == aggregates_.end()) return kAudioBadObject;
  Aggregate& aggregate = found->second;
  // An aggregate without a proc holds an empty optional, which equals no id, so it is refused here
  // too.
  if (aggregate.proc != proc) return kAudioIllegalOperation;
  aggregate.stream.reset();
  aggregate.proc.reset();
  aggregate.block.reset();
  aggregate.queue = nullptr;
  return kAudioOk;
}

OSStatus PulseSoundServer::deviceStart(AudioObjectID device, AudioDeviceIOProcID proc) {
  Mainloop::Lock hold(*loop_);
  auto found = aggregates_.find(device);
  if (found == aggregates_.end()) return kAudioBadObject;
  Aggregate& aggregate = found->second;
  if (aggregate.proc != proc) return kAudioIllegalOperation;
  if (aggregate.stream) return kAudioOk;
  if (!client_->ensure()) return kAudioNotRunning;
  pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, aggregate.rate, 2};
  // About 20 ms a fragment: well inside the reader's silence gap, and not so short that
  // the server works harder for every application that plays.
  const std::uint32_t fragment = std::max<std::uint32_t>(aggregate.rate / 50, 1) * 8;
  // Don't move: a vanished output device must end the capture, never carry it over to
  // another device (which may be the microphone). Don't keep an idle card awake.
  const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE |
                                                    PA_STREAM_DONT_INHIBIT_AUTO_SUSPEND);
  auto stream = std::make_unique<RecordStream>();
  EventQueue* queue = aggregate.queue;
  auto block = aggregate.block;
  const int error = stream->open(
      *client_, *loop_, aggregate.monitor, spec, fragment, flags,
      [queue, block](const void* data, std::size_t bytes) {
        // Copied because the block runs later on the queue, when the stream's memory may no longer
        // be valid. 7680 bytes become 1920 floats, or 960 stereo frames.
        auto samples = std::make_shared<std::vector<float>>(bytes / sizeof(float));
        std::memcpy(samples->data(), data, samples->size() * sizeof(float));
        queue->async([block, samples] {
          AudioBuffer buffer{2, static_cast<std::uint32_t>(samples->size() * sizeof(float)),
                             samples->data()};
          AudioBufferList list{1, &buffer};
          AudioTimeStamp now;
          (*block)(&now, &list, &now, nullptr, &now);
        });
      });
  // The stream is stored only once it is open, so a failed start leaves the aggregate stopped and
  // can be tried again.
  if (error != 0) return statusOf(error);
  aggregate.stream = std::move(stream);
  return kAudioOk;
}

// Ends the stream but keeps the proc, queue and block, so that deviceStart() can open a new one.
// Stopping a stopped device also returns kAudioOk.
OSStatus PulseSoundServer::deviceStop(AudioObjectID device, AudioDeviceIOProcID proc) {
  Mainloop::Lock hold(*loop_);
  auto found = aggregates_.find(device);
  if (found == aggregates_.end()) return kAudioBadObject;
  if (found->second.proc != proc) return kAudioIllegalOperation;
  found->second.stream.reset();
  return kAudioOk;
}

}  // namespace tunelark::platform::pulse
