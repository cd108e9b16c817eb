// The sound of every application: a process tap on all processes, wrapped in a private
// aggregate device on the default output device, whose IO block runs on the thread that
// delivers the data (the IO queue where the platform has none).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "audio/Source.hpp"
#include "platform/sound/AudioPlatform.hpp"

namespace tunelark {

// (buffer list valid only during the call, the tap's rate in Hz, samples are floats);
// called once per IO cycle, on the thread that delivers the data or on the IO queue.
using OnAudio = std::function<void(const platform::AudioBufferList*, double, bool)>;

class SystemTap final : public Source {
 public:
  // Control queue. Null with `why` set when the tap cannot be made; nothing is left behind.
  static std::unique_ptr<SystemTap> open(platform::AudioObjects& objects,
                                         platform::ProcessTaps& taps, platform::EventQueue& ioQueue,
                                         OnAudio onAudio, std::string& why);
  // The aggregate device's description for an output device's UID and a tap's UUID.
  static platform::PropertyDictionary aggregateDescription(const std::string& uuid,
                                                           const std::string& outputUid,
                                                           const std::string& tapUuid);

  ~SystemTap() override = default;
  const std::string& said() const override { return said_; }
  double deliveryInterval() const override { return interval_; }
  // Control queue.
  void stop() override;

 private:
  explicit SystemTap(platform::ProcessTaps& taps) : taps_(taps) {}

  platform::ProcessTaps& taps_;
  platform::AudioObjectID tap_ = 0;
  platform::AudioObjectID aggregate_ = 0;
  std::optional<platform::AudioDeviceIOProcID> proc_;
  std::string said_;
  double interval_ = 0;
};

}  // namespace tunelark
