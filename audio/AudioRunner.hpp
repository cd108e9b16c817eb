// Audio mode: one sound source at a time, converted to mono 48000 Hz floats on standard
// output, with zeros for every gap, a watch on the default device and a reopen when it
// changes or when no source could be opened.
//
// Two sides, so that a sound server that is slow to answer never holds up the stream:
// - the stream side: converting, writing, the silence fill, the report, every message,
//   and deciding when the device is due for a check. It runs under the stream lock,
//   wherever the work comes from: on the thread that delivers the sound (the system
//   tap's IO block with the downmix, the microphone's tap block), on the device side
//   when it answers, and on `queue` ("tunelark.audio") for one deadline timer, re-armed
//   for the next thing due (the silence fill, a check or retry, the report). Nothing
//   runs on a fixed tick. `ioQueue` ("tunelark.audio.io") serves the IO block only
//   where the platform has no thread of its own that delivers.
// - the device side, on `devicesQueue` ("tunelark.audio.devices"): the device queries,
//   opening and stopping the source. It runs one job at a time, asked for by the stream
//   side, and applies its Outcome under the stream lock once the job is done; it never
//   holds the stream lock while it calls the sound server.
// A check is settled on the stream side when the platform knows the default without a
// query (knownDefaultDevice) and it is the device listened to; only a change, or no such
// answer, makes a job of it.
// The callbacks, the timer and the jobs hold the runner weakly.
//
// The silence fill waits for what the source can deliver: the plain gap, or one and a half
// times the source's delivery interval when that is longer (a source that keeps a long
// fixed latency delivers in blocks that long), so that a healthy source is never filled.
// Once a fill was needed the source is overdue: the plain gap applies until it delivers.
// While sound flows the timer is not moved for every fragment: a deadline already armed
// stays while the next fragment is due before it, and should none come the timer wakes at
// it and re-arms to the fill's own time. A fill is thus never early nor late.
//
// The stream keeps time with the clock: it never runs more than kAhead seconds ahead of
// the time since the runner was made, or kAhead plus a block and a quarter for a source on
// time whose blocks are longer than the plain gap. Samples beyond that (a server's backlog,
// a late block, for a time already filled with zeros) are dropped, the oldest first, down
// to kAhead ahead of the clock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "audio/Converter.hpp"
#include "audio/Source.hpp"
#include "platform/sound/AudioPlatform.hpp"
#include "platform/system/DeadlineTimer.hpp"
#include "platform/system/EventLoop.hpp"

namespace tunelark {

class AudioRunner : public std::enable_shared_from_this<AudioRunner> {
 public:
  // What the runner reads and writes outside itself; the defaults are the real ones
  // (uptime(), writeAll(), warn()). The clock is read on every thread; start()'s timer
  // takes it for the steady clock's seconds.
  struct Outside {
    std::function<double()> clock;
    std::function<void(std::span<const std::byte>)> write;
    std::function<void(std::string_view)> message;
    // Arms the deadline timer for the clock's time given, replacing the last one; it then
    // calls tick() on queue(). Empty: start() makes a DeadlineTimer that does so.
    std::function<void(double)> arm;
  };

  // How far the stream may run ahead of the clock, in seconds.
  static constexpr double kAhead = 0.1;

  // Builds the fields and starts the queues' threads; opens and prints nothing. The
  // platform's objects must outlive the runner.
  static std::shared_ptr<AudioRunner> create(bool pc, bool debug, platform::AudioPlatform audio,
                                             Outside outside = {});
  ~AudioRunner();

  // Main thread: start(), then parks the thread for good.
  [[noreturn]] void run();
  // Asks for the first open and starts the deadline timer; returns without waiting for
  // the open, so that the stream flows whatever the server does.
  void start();

  // Stream side, any thread; each takes the stream lock. openSource() asks the device
  // side for an open; its messages follow once it is done. tick() is the timer's handler:
  // the work due at the clock's time (the fill first), then the timer is re-armed.
  void openSource();
  void take(std::span<const float> samples, double rate);
  void tick();

  platform::EventQueue& queue() { return queue_; }
  platform::EventQueue& ioQueue() { return ioQueue_; }
  platform::EventQueue& devicesQueue() { return devicesQueue_; }
  // Stream side: whether a source was live when the device side last answered.
  bool listening() const {
    std::lock_guard hold(mutex_);
    return listening_;
  }

 private:
  // What a job of the device side did, applied on the stream side in this order.
  struct Outcome {
    std::vector<std::string> messages;
    bool opened = false;  // an open was tried: the fields below are its own
    double openedAt = 0;
    std::uint64_t generation = 0;
    bool live = false;
    std::optional<platform::AudioObjectID> device;  // listened to, when live
    double interval = 0;                            // the source's, when opened and live
  };
  // A buffer that came from a source whose open has not been announced yet.
  struct Early {
    std::uint64_t generation;
    std::vector<float> samples;
    double rate;
  };
  enum class Job { open, check };

  AudioRunner(bool pc, bool debug, platform::AudioPlatform audio, Outside outside);
  std::string_view direction() const { return pc_ ? "output" : "input"; }

  // Stream side, stream lock held.
  // Seconds without a write after which zeros are due.
  double gap() const;
  void fillIfDue();
  // The report, the check or retry when due, then the timer armed for what is due next.
  // `inDelivery`: called from the thread that delivers sound, inside its callback.
  void doDue(bool inDelivery = false);
  void ask(Job job, bool inDelivery = false);
  void apply(const Outcome& outcome);
  // `samples` are only read during the call; early ones are copied.
  void deliver(std::span<const float> samples, double rate, std::uint64_t generation);
  void convertAndSend(std::span<const float> samples, double rate, bool fromCurrent);
  // How many samples may be written now without running more than `ahead` seconds ahead
  // of the clock.
  std::int64_t room(double ahead) const;
  void send(std::span<const float> samples);

  // Device side.
  Outcome runJob(Job job);
  void openOnDevicesQueue(Outcome& outcome);

  const bool pc_;
  const bool debug_;
  platform::AudioPlatform audio_;
  Outside outside_;
  platform::EventQueue queue_{"tunelark.audio"};
  platform::EventQueue ioQueue_{"tunelark.audio.io"};
  platform::EventQueue devicesQueue_{"tunelark.audio.devices"};

  // Stream side, under the stream lock.
  mutable std::mutex mutex_;
  Converter convert_;
  std::vector<float> out_;
  double origin_;
  std::int64_t written_ = 0;
  double lastSent_;
  double interval_ = 0;   // of the live source, as of the last open
  bool overdue_ = false;  // zeros were written since the live source last delivered
  bool heardAny_ = false;
  double opened_;
  double checked_;
  double reported_;
  std::int64_t buffers_ = 0;
  float loudest_ = 0;
  bool busy_ = false;  // a job of the device side is under way
  bool listening_ = false;
  // The device side's device_, as of its last answer.
  std::optional<platform::AudioObjectID> listenedTo_;
  std::uint64_t generation_ = 0;  // of the last open announced
  std::deque<Early> early_;
  std::unique_ptr<platform::DeadlineTimer> timer_;
  // The deadline the timer is armed for and has not yet called tick() for.
  std::optional<double> armedFor_;

  // Device side.
  std::unique_ptr<Source> source_;
  std::optional<platform::AudioObjectID> device_;
  std::string lastTrouble_;
  std::uint64_t opens_ = 0;
};

}  // namespace tunelark
