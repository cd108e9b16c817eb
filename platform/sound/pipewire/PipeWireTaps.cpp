// Process taps, aggregate devices and IO procs on the sound server: a tap records what to
// listen to; starting an aggregate device's IO proc records the monitor of its output device.
#include <algorithm>
#include <cerrno>
#include <memory>
#include <vector>

#include "platform/sound/pipewire/PipeWireSoundServer.hpp"

namespace tunelark::platform::pipewire {

namespace {

OSStatus statusOf(int error) {
  switch (-error) {
    case ECONNREFUSED:
    case EPIPE:
    case ETIMEDOUT:
      return kAudioNotRunning;
    case ENOENT:
      return kAudioBadDevice;
    default:
      return kAudioUnspecified;
  }
}

}  // namespace

OSStatus PipeWireSoundServer::createProcessTap(const CATapDescription& description,
                                               AudioObjectID& tap) {
  ThreadLoop::Lock hold(*loop_);
  if (!client_->ensure()) return kAudioNotRunning;
  const Device* sink = client_->defaultDevice(true);
  if (sink == nullptr) return kAudioBadDevice;
  tap = nextObject_++;
  taps_[tap] = Tap{description.UUID(), sink->rate};
  return kAudioOk;
}

OSStatus PipeWireSoundServer::destroyProcessTap(AudioObjectID tap) {
  ThreadLoop::Lock hold(*loop_);
  return taps_.erase(tap) == 1 ? kAudioOk : kAudioBadObject;
}

OSStatus PipeWireSoundServer::createAggregateDevice(const PropertyDictionary& description,
                                                    AudioObjectID& device) {
  ThreadLoop::Lock hold(*loop_);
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
  aggregate.sink = sink->name;
  aggregate.rate = tap->rate;
  return kAudioOk;
}

OSStatus PipeWireSoundServer::destroyAggregateDevice(AudioObjectID device) {
  ThreadLoop::Lock hold(*loop_);
  return aggregates_.erase(device) == 1 ? kAudioOk : kAudioBadObject;
}

OSStatus PipeWireSoundServer::createIOProcIDWithBlock(std::optional<AudioDeviceIOProcID>& proc,
                                                      AudioObjectID device, EventQueue& /*queue*/,
                                                      AudioDeviceIOBlock block) {
  ThreadLoop::Lock hold(*loop_);
  auto found = aggregates_.find(device);
  if (found == aggregates_.end()) return kAudioBadObject;
  if (found->second.proc) return kAudioIllegalOperation;
  found->second.proc = nextProc_++;
  found->second.block = std::make_shared<const AudioDeviceIOBlock>(std::move(block));
  proc = found->second.proc;
  return kAudioOk;
}

OSStatus PipeWireSoundServer::destroyIOProcID(AudioObjectID device, AudioDeviceIOProcID proc) {
  ThreadLoop::Lock hold(*loop_);
  auto found = aggregates_.find(device);
  if (found == aggregates_.end()) return kAudioBadObject;
  Aggregate& aggregate = found->second;
  if (aggregate.proc != proc) return kAudioIllegalOperation;
  aggregate.stream.reset();
  aggregate.proc.reset();
  aggregate.block.reset();
  return kAudioOk;
}

OSStatus PipeWireSoundServer::deviceStart(AudioObjectID device, AudioDeviceIOProcID proc) {
  ThreadLoop::Lock hold(*loop_);
  auto found = aggregates_.find(device);
  if (found == aggregates_.end()) return kAudioBadObject;
  Aggregate& aggregate = found->second;
  if (aggregate.proc != proc) return kAudioIllegalOperation;
  if (aggregate.stream) return kAudioOk;
  if (!client_->ensure()) return kAudioNotRunning;
  // About 20 ms a quantum: well inside the reader's silence gap, and not so short that
  // the server works harder for every application that plays. Not passive, as PipeWire's
  // PulseAudio server makes this stream: a passive one gets nothing from an idle sink, so
  // nothing tells a silent sink from a stalled one.
  CaptureSettings settings;
  settings.target = aggregate.sink;
  settings.monitor = true;
  settings.rate = aggregate.rate;
  settings.channels = 2;
  settings.frames = std::max<std::uint32_t>(aggregate.rate / 50, 1);
  auto stream = std::make_unique<CaptureStream>();
  auto block = aggregate.block;
  // The block runs right here, on the thread that delivers the data: no copy and no hop
  // to another thread for each buffer.
  const int error =
      stream->open(*client_, *loop_, settings, [block](const void* data, std::size_t bytes) {
        AudioBuffer buffer{2, static_cast<std::uint32_t>(bytes), const_cast<void*>(data)};
        AudioBufferList list{1, &buffer};
        AudioTimeStamp now;
        (*block)(&now, &list, &now, nullptr, &now);
      });
  if (error != 0) return statusOf(error);
  aggregate.stream = std::move(stream);
  return kAudioOk;
}

OSStatus PipeWireSoundServer::deviceStop(AudioObjectID device, AudioDeviceIOProcID proc) {
  ThreadLoop::Lock hold(*loop_);
  auto found = aggregates_.find(device);
  if (found == aggregates_.end()) return kAudioBadObject;
  if (found->second.proc != proc) return kAudioIllegalOperation;
  found->second.stream.reset();
  return kAudioOk;
}

double PipeWireSoundServer::deliveryInterval(AudioObjectID device, AudioDeviceIOProcID proc) {
  ThreadLoop::Lock hold(*loop_);
  auto found = aggregates_.find(device);
  if (found == aggregates_.end() || found->second.proc != proc || !found->second.stream) return 0;
  return found->second.stream->interval();
}

}  // namespace tunelark::platform::pipewire
