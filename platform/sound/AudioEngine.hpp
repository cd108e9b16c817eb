// The audio engine's input node: the default input device as a tap that delivers PCM
// buffers on the sound library's own thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace tunelark::platform {

struct AudioFormat {
  std::uint32_t channelCount = 0;
  double sampleRate = 0;
  bool isInterleaved = true;
};

// One delivered buffer, valid only during the tap block and read-only (it may be the sound
// library's own memory). `floatChannelData` holds one pointer per channel, or (interleaved)
// a single pointer; null when not float samples.
struct AudioPCMBuffer {
  const float* const* floatChannelData = nullptr;
  std::uint32_t frameLength = 0;
  std::uint32_t stride = 1;
  AudioFormat format;
};

using AudioNodeTapBlock = std::function<void(const AudioPCMBuffer& buffer, double when)>;

// One engine; used from one thread at a time (the owner's queue). The tap block runs on
// the sound library's thread until removeTapOnBus() or stop() returns.
class AudioEngine {
 public:
  virtual ~AudioEngine() = default;
  // 0 channels when there is no usable input.
  virtual AudioFormat inputFormatForBus(std::uint32_t bus) = 0;
  virtual void installTapOnBus(std::uint32_t bus, std::uint32_t bufferSize, AudioFormat format,
                               AudioNodeTapBlock block) = 0;
  virtual void removeTapOnBus(std::uint32_t bus) = 0;
  // False with a description of the error in `error` when the engine cannot start.
  virtual bool startAndReturnError(std::string& error) = 0;
  virtual void stop() = 0;
  // After a successful start: the seconds between two deliveries of the running input as
  // the sound library granted them (a source that keeps a long fixed latency delivers in
  // blocks this long); 0 when unknown, which the reader takes for a short interval.
  virtual double deliveryInterval() { return 0; }
};

class AudioEngines {
 public:
  virtual ~AudioEngines() = default;
  virtual std::unique_ptr<AudioEngine> makeEngine() = 0;
};

}  // namespace tunelark::platform
