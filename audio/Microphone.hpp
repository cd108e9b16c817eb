// The default microphone through the audio engine's input node, mixed down to mono and
// handed on right on the engine's thread.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "audio/Source.hpp"
#include "platform/sound/AudioPlatform.hpp"

namespace tunelark {

// (mono samples, owned by the callee; rate in Hz); called on the engine's thread, the one
// that delivers the device's data.
using OnSamples = std::function<void(std::vector<float>, double)>;

// The plain mean of the buffer's channels; one-channel buffers pass unchanged. Empty for
// a buffer of 0 frames; absent when the buffer holds no float data.
std::optional<std::vector<float>> mixToMono(const platform::AudioPCMBuffer& buffer);

class Microphone final : public Source {
 public:
  // Control queue. Null with `why` set when the microphone cannot be started; no tap is
  // left installed and no engine running.
  static std::unique_ptr<Microphone> open(platform::AudioObjects& objects,
                                          platform::AudioEngines& engines, OnSamples onSamples,
                                          std::string& why);

  const std::string& said() const override { return said_; }
  double deliveryInterval() const override { return interval_; }
  // Control queue. Removes the tap and stops the engine, every time it is called.
  void stop() override;

 private:
  explicit Microphone(std::unique_ptr<platform::AudioEngine> engine) : engine_(std::move(engine)) {}

  std::unique_ptr<platform::AudioEngine> engine_;
  std::string said_;
  double interval_ = 0;
};

}  // namespace tunelark
