/*
 * Captures what all processes play: it makes a process tap, an aggregate device joining the tap to
 * the default output, and an IO block on that device that passes each cycle's input buffers to the
 * callback. Each step builds on the one before, and tap_, aggregate_ and proc_ record how far
 * open() got. stop() reads them to tear down just what exists, in reverse order, both after a
 * failure and at the normal end.
 */
#include "audio/SystemTap.hpp"

#include "audio/Converter.hpp"
#include "audio/DeviceQueries.hpp"
#include "platform/system/Uuid.hpp"

namespace tunelark {

using namespace platform;

// The output device's UID goes in twice, as master and as the one subdevice. The tap is found by
// its UUID, so tapUuid must be the one set on the tap's description.
PropertyDictionary SystemTap::aggregateDescription(const std::string& uuid,
                                                   const std::string& outputUid,
                                                   const std::string& tapUuid) {
  return {
      {"name", {std::string("Tunelark")}},
      {"uid", {uuid}},
      {"master", {outputUid}},
      {"private", {true}},
      {"stacked", {false}},
      {"tapautostart", {true}},
      {"subdevices", {std::vector<PropertyDictionary>{{{"uid", {outputUid}}}}}},
      {"taps", {std::vector<PropertyDictionary>{{{"drift", {true}}, {"uid", {tapUuid}}}}}},
  };
}

std::unique_ptr<SystemTap> SystemTap::open(AudioObjects& objects, ProcessTaps& taps,
                                           EventQueue& ioQueue, OnAudio onAudio, std::string& why) {
  std::unique_ptr<SystemTap> self(new SystemTap(taps));
  const auto device = defaultDevice(objects, true);
  const auto uid = device ? stringProperty(objects, *device, kSelectorUID) : std::nullopt;
  if (!uid) {
    why = "no output device";
    return nullptr;
  }

  auto description = CATapDescription::stereoGlobalTapButExcludeProcesses({});
  description.setUUID(newUUID());
  if (const OSStatus status = taps.createProcessTap(description, self->tap_); status != 0) {
    self->tap_ = 0;
    why = "the system tap was refused (" + std::to_string(status) + ")";
    return nullptr;
  }

  // These values stand when the format query fails; a reported rate that is not above 0 also falls
  // back to kRate.
  double rate = kRate;
  bool isFloat = true;
  std::uint32_t channels = 0;
  AudioStreamBasicDescription format{};
  std::uint32_t size = sizeof(format);
  const AudioObjectPropertyAddress formatAddress{kSelectorTapFormat, kScopeGlobal, kElementMain};
  if (objects.getPropertyData(self->tap_, formatAddress, 0, nullptr, size, &format) == 0) {
    rate = format.mSampleRate > 0 ? format.mSampleRate : kRate;
    // Both the flag and the 32-bit width are required, so 64-bit floats are reported as not float.
    isFloat = (format.mFormatFlags & kAudioFormatFlagIsFloat) != 0 && format.mBitsPerChannel == 32;
    channels = format.mChannelsPerFrame;
  }

  const auto aggregate = aggregateDescription(newUUID(), *uid, description.UUID());
  if (const OSStatus status = taps.createAggregateDevice(aggregate, self->aggregate_);
      status != 0) {
    // With the id at 0, stop() skips the aggregate device and destroys only the tap.
    self->aggregate_ = 0;
    self->stop();
    why = "no aggregate device for the tap (" + std::to_string(status) + ")";
    return nullptr;
  }

  // The block holds only what it captured here, never the source object.
  OSStatus status = taps.createIOProcIDWithBlock(
      self->proc_, self->aggregate_, ioQueue,
      [onAudio = std::move(onAudio), rate, isFloat](
          const AudioTimeStamp*, const AudioBufferList* input, const AudioTimeStamp*,
          AudioBufferList*, const AudioTimeStamp*) { onAudio(input, rate, isFloat); });
  // An empty proc_ keeps stop() from using a proc that was not created. When only the start fails,
  // proc_ stays set and stop() destroys it.
  if (status != 0) self->proc_.reset();
  if (status == 0) status = taps.deviceStart(self->aggregate_, *self->proc_);
  if (status != 0) {
    self->stop();
    why = "the tap would not start (" + std::to_string(status) + ")";
    return nullptr;
  }

  self->interval_ = taps.deliveryInterval(self->aggregate_, *self->proc_);
  self->said_ = "every app's sound (a PulseAudio tap on " + deviceName(objects, *device) + "), " +
                std::to_string(static_cast<std::int64_t>(rate)) + " Hz, " +
                std::to_string(channels) + " channels";
  return self;
}

void SystemTap::stop() {
  if (aggregate_ != 0) {
    if (proc_) {
      (void)taps_.deviceStop(aggregate_, *proc_);
      (void)taps_.destroyIOProcID(aggregate_, *proc_);
    }
    (void)taps_.destroyAggregateDevice(aggregate_);
  }
  if (tap_ != 0) (void)taps_.destroyProcessTap(tap_);
  // Clearing the ids makes a second stop() do nothing.
  tap_ = 0;
  aggregate_ = 0;
  proc_.reset();
}

}  // namespace tunelark
