// Process taps, aggregate devices and IO procs on the sound server: a tap records what to
// listen to; starting an aggregate device's IO proc records the monitor of its output device.
#include <pulse/error.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/sound/pulse/PulseSoundServer.hpp"

namespace tunelark::platform::pulse {

namespace {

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

}  // namespace

OSStatus PulseSoundServer::createProcessTap(const CATapDescription& description,
                                            AudioObjectID& tap) {
  Mainloop::Lock hold(*loop_);
  if (!client_->ensure()) return kAudioNotRunning;
  const Device* sink = client_->defaultDevice(true);
  if (sink == nullptr) return kAudioBadDevice;
  tap = nextObject_++;
  taps_[tap] = Tap{description.UUID(), sink->rate};
  return kAudioOk;
}

OSStatus PulseSoundServer::destroyProcessTap(AudioObjectID tap) {
  Mainloop::Lock hold(*loop_);
  return taps_.erase(tap) == 1 ? kAudioOk : kAudioBadObject;
}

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
  aggregate.rate = tap->rate;
  return kAudioOk;
}

OSStatus PulseSoundServer::destroyAggregateDevice(AudioObjectID device) {
  Mainloop::Lock hold(*loop_);
  return aggregates_.erase(device) == 1 ? kAudioOk : kAudioBadObject;
}

OSStatus PulseSoundServer::createIOProcIDWithBlock(std::optional<AudioDeviceIOProcID>& proc,
                                                   AudioObjectID device, EventQueue& /*queue*/,
                                                   AudioDeviceIOBlock block) {
  Mainloop::Lock hold(*loop_);
  auto found = aggregates_.find(device);
  if (found == aggregates_.end()) return kAudioBadObject;
  if (found->second.proc) return kAudioIllegalOperation;
  found->second.proc = nextProc_++;
  found->second.block = std::make_shared<const AudioDeviceIOBlock>(std::move(block));
  proc = found->second.proc;
  return kAudioOk;
}

OSStatus PulseSoundServer::destroyIOProcID(AudioObjectID device, AudioDeviceIOProcID proc) {
  Mainloop::Lock hold(*loop_);
  auto found = aggregates_.find(device);
  if (found == aggregates_.end()) return kAudioBadObject;
  Aggregate& aggregate = found->second;
  if (aggregate.proc != proc) return kAudioIllegalOperation;
  aggregate.stream.reset();
  aggregate.proc.reset();
  aggregate.block.reset();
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
  auto block = aggregate.block;
  // The block runs right here, on the thread that delivers the data: no copy and no hop
  // to another thread for each fragment.
  const int error = stream->open(
      *client_, *loop_, aggregate.monitor, spec, fragment, flags,
      [block](const void* data, std::size_t bytes) {
        AudioBuffer buffer{2, static_cast<std::uint32_t>(bytes), const_cast<void*>(data)};
        AudioBufferList list{1, &buffer};
        AudioTimeStamp now;
        (*block)(&now, &list, &now, nullptr, &now);
      });
  if (error != 0) return statusOf(error);
  aggregate.stream = std::move(stream);
  return kAudioOk;
}

OSStatus PulseSoundServer::deviceStop(AudioObjectID device, AudioDeviceIOProcID proc) {
  Mainloop::Lock hold(*loop_);
  auto found = aggregates_.find(device);
  if (found == aggregates_.end()) return kAudioBadObject;
  if (found->second.proc != proc) return kAudioIllegalOperation;
  found->second.stream.reset();
  return kAudioOk;
}

double PulseSoundServer::deliveryInterval(AudioObjectID device, AudioDeviceIOProcID proc) {
  Mainloop::Lock hold(*loop_);
  auto found = aggregates_.find(device);
  if (found == aggregates_.end() || found->second.proc != proc || !found->second.stream) return 0;
  return found->second.stream->interval();
}

}  // namespace tunelark::platform::pulse
