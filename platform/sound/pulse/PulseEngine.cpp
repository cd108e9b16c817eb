// The audio engine's input node on the sound server: a record stream on the default
// source, delivered to the tap block on the sound library's thread.
#include <pulse/error.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/sound/pulse/PulseSoundServer.hpp"

namespace tunelark::platform::pulse {

namespace {

class PulseEngine final : public AudioEngine {
 public:
  explicit PulseEngine(PulseSoundServer& server) : server_(server) {}
  ~PulseEngine() override { stop(); }

  AudioFormat inputFormatForBus(std::uint32_t /*bus*/) override {
    Mainloop::Lock hold(server_.loop());
    source_.clear();
    if (!server_.client().ensure()) return {};
    const Device* source = server_.client().defaultDevice(false);
    if (source == nullptr) return {};
    source_ = source->name;
    return AudioFormat{source->channels, static_cast<double>(source->rate), true};
  }

  void installTapOnBus(std::uint32_t /*bus*/, std::uint32_t bufferSize, AudioFormat format,
                       AudioNodeTapBlock block) override {
    Mainloop::Lock hold(server_.loop());
    frames_ = bufferSize;
    format_ = format;
    block_ = std::move(block);
  }

  void removeTapOnBus(std::uint32_t /*bus*/) override {
    Mainloop::Lock hold(server_.loop());
    stream_.close();
    block_ = nullptr;
  }

  bool startAndReturnError(std::string& error) override {
    Mainloop::Lock hold(server_.loop());
    if (!block_ || format_.channelCount == 0 || source_.empty()) {
      error = errorText(PA_ERR_INVALID);
      return false;
    }
    if (!server_.client().ensure()) {
      error = server_.client().lastError();
      return false;
    }
    const auto channels = static_cast<std::uint8_t>(format_.channelCount);
    pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, static_cast<std::uint32_t>(format_.sampleRate),
                        channels};
    const auto flags =
        static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
    const int code =
        stream_.open(server_.client(), server_.loop(), source_, spec, frames_ * 4 * channels, flags,
                     [this](const void* data, std::size_t bytes) { deliver(data, bytes); });
    if (code != 0) {
      error = errorText(code);
      return false;
    }
    return true;
  }

  void stop() override {
    Mainloop::Lock hold(server_.loop());
    stream_.close();
  }

  // The fragment the server granted: a source that keeps a long latency grants its own.
  double deliveryInterval() override {
    Mainloop::Lock hold(server_.loop());
    return stream_.interval();
  }

 private:
  // Loop thread, lock held.
  void deliver(const void* data, std::size_t bytes) {
    if (!block_) return;
    const std::size_t channels = format_.channelCount;
    const std::size_t count = bytes / sizeof(float);
    if (count == 0) return;
    const auto* pointer = static_cast<const float*>(data);
    // The server's memory is read in place; only a fragment that is not aligned for floats
    // (no server seen gives one) is copied first.
    if (reinterpret_cast<std::uintptr_t>(data) % alignof(float) != 0) {
      samples_.resize(count);
      std::memcpy(samples_.data(), data, count * sizeof(float));
      pointer = samples_.data();
    }
    AudioPCMBuffer buffer;
    buffer.floatChannelData = &pointer;
    buffer.frameLength = static_cast<std::uint32_t>(count / channels);
    buffer.stride = static_cast<std::uint32_t>(channels);
    buffer.format = format_;
    block_(buffer, 0.0);
  }

  PulseSoundServer& server_;
  std::string source_;
  std::uint32_t frames_ = 0;
  AudioFormat format_;
  AudioNodeTapBlock block_;
  RecordStream stream_;
  std::vector<float> samples_;  // for a fragment that is not aligned; reused
};

}  // namespace

std::unique_ptr<AudioEngine> PulseSoundServer::makeEngine() {
  return std::make_unique<PulseEngine>(*this);
}

}  // namespace tunelark::platform::pulse

namespace tunelark::platform {

std::unique_ptr<SoundServer> makePulseSoundServer() {
  return std::make_unique<pulse::PulseSoundServer>();
}

}  // namespace tunelark::platform
