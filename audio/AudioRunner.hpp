// Audio mode: one sound source at a time, converted to mono 48000 Hz floats on standard
// output, with zeros for every gap, a watch on the default device and a reopen when it
// changes or when no source could be opened.
//
// Every mutable field is read and written only on `queue` ("tunelark.audio"); the
// system tap's IO block and the downmix run on `ioQueue` ("tunelark.audio.io"). The
// callbacks and the timer hold the runner weakly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "audio/Converter.hpp"
#include "audio/Source.hpp"
#include "platform/AudioPlatform.hpp"
#include "platform/EventLoop.hpp"

namespace tunelark {

class AudioRunner : public std::enable_shared_from_this<AudioRunner> {
 public:
  // What the runner reads and writes outside itself; the defaults are the real ones
  // (uptime(), writeAll(), warn()).
  struct Outside {
    std::function<double()> clock;
    std::function<void(std::span<const std::byte>)> write;
    std::function<void(std::string_view)> message;
  };

  // Builds the fields and starts the two queues' threads; opens and prints nothing. The
  // platform's objects must outlive the runner.
  static std::shared_ptr<AudioRunner> create(bool pc, bool debug, platform::AudioPlatform audio,
                                             Outside outside = {});
  ~AudioRunner();

  // Main thread: start(), then parks the thread for good.
  [[noreturn]] void run();
  // Opens the source on the control queue and waits for it, then starts the 10 ms timer.
  void start();

  // Control queue only.
  void openSource();
  void take(const std::vector<float>& samples, double rate);
  void tick();

  platform::EventQueue& queue() { return queue_; }
  platform::EventQueue& ioQueue() { return ioQueue_; }
  // Control queue only: whether a source is live.
  bool listening() const { return source_ != nullptr; }

 private:
  AudioRunner(bool pc, bool debug, platform::AudioPlatform audio, Outside outside);
  void send(std::span<const float> samples);
  std::string_view direction() const { return pc_ ? "output" : "input"; }

  const bool pc_;
  const bool debug_;
  platform::AudioPlatform audio_;
  Outside outside_;
  platform::EventQueue queue_{"tunelark.audio"};
  platform::EventQueue ioQueue_{"tunelark.audio.io"};
  Converter convert_;
  std::vector<float> out_;
  double lastSent_;
  std::unique_ptr<Source> source_;
  std::optional<platform::AudioObjectID> device_;
  std::string lastTrouble_;
  bool heardAny_ = false;
  double opened_;
  double checked_;
  double reported_;
  std::int64_t buffers_ = 0;
  float loudest_ = 0;
  std::unique_ptr<platform::RepeatingTimer> timer_;
};

}  // namespace tunelark
