// The audio engine's input node on the sound server: a record stream on the default
// source, delivered to the tap block on the sound library's thread.
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/sound/pipewire/PipeWireSoundServer.hpp"

namespace tunelark::platform::pipewire {

namespace {

class PipeWireEngine final : public AudioEngine {
 public:
  explicit PipeWireEngine(PipeWireSoundServer& server) : server_(server) {}
  ~PipeWireEngine() override { stop(); }

  AudioFormat inputFormatForBus(std::uint32_t /*bus*/) override {
    ThreadLoop::Lock hold(server_.loop());
    source_.clear();
    if (!server_.client().ensure()) return {};
    const Device* source = server_.client().defaultDevice(false);
    if (source == nullptr) return {};
    source_ = source->name;
    return AudioFormat{source->channels, static_cast<double>(source->rate), true};
  }

  void installTapOnBus(std::uint32_t /*bus*/, std::uint32_t bufferSize, AudioFormat format,
                       AudioNodeTapBlock block) override {
    ThreadLoop::Lock hold(server_.loop());
    frames_ = bufferSize;
    format_ = format;
    block_ = std::move(block);
  }

  void removeTapOnBus(std::uint32_t /*bus*/) override {
    ThreadLoop::Lock hold(server_.loop());
    stream_.close();
    block_ = nullptr;
  }

  bool startAndReturnError(std::string& error) override {
    ThreadLoop::Lock hold(server_.loop());
    if (!block_ || format_.channelCount == 0 || source_.empty()) {
      error = errorText(-EINVAL);
      return false;
    }
    if (!server_.client().ensure()) {
      error = server_.client().lastError();
      return false;
    }
    CaptureSettings settings;
    settings.target = source_;
    settings.rate = static_cast<std::uint32_t>(format_.sampleRate);
    settings.channels = format_.channelCount;
    settings.frames = frames_;
    const int code =
        stream_.open(server_.client(), server_.loop(), settings,
                     [this](const void* data, std::size_t bytes) { deliver(data, bytes); });
    if (code != 0) {
      error = errorText(code);
      return false;
    }
    return true;
  }

  void stop() override {
    ThreadLoop::Lock hold(server_.loop());
    stream_.close();
  }

  // Once a graph cycle: the quantum the graph runs at, or the interval asked for until the
  // server said.
  double deliveryInterval() override { return stream_.interval(); }

 private:
  // The connection's data thread, without the loop's lock: reads only what is set before
  // the stream opens and cleared after it closes.
  void deliver(const void* data, std::size_t bytes) {
    if (!block_) return;
    const std::size_t channels = format_.channelCount;
    const std::size_t count = bytes / sizeof(float);
    if (count == 0) return;
    const auto* pointer = static_cast<const float*>(data);
    // The server's memory is read in place; only a buffer that is not aligned for floats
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

  PipeWireSoundServer& server_;
  std::string source_;
  std::uint32_t frames_ = 0;
  AudioFormat format_;
  AudioNodeTapBlock block_;
  CaptureStream stream_;
  std::vector<float> samples_;  // for a buffer that is not aligned; reused
};

}  // namespace

std::unique_ptr<AudioEngine> PipeWireSoundServer::makeEngine() {
  return std::make_unique<PipeWireEngine>(*this);
}

}  // namespace tunelark::platform::pipewire

namespace tunelark::platform {

std::unique_ptr<SoundServer> makePipeWireSoundServer() {
  return std::make_unique<pipewire::PipeWireSoundServer>();
}

}  // namespace tunelark::platform
