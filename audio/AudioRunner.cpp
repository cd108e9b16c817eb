#include "audio/AudioRunner.hpp"

#include <chrono>
#include <cmath>
#include <cstdio>

#include "app/Globals.hpp"
#include "audio/DeviceQueries.hpp"
#include "audio/Downmix.hpp"
#include "audio/Microphone.hpp"
#include "audio/SystemTap.hpp"
#include "output/Output.hpp"
#include "output/Values.hpp"

namespace tunelark {

namespace {

constexpr auto kTick = std::chrono::milliseconds(10);
constexpr double kPcGap = 0.05;
constexpr double kMicGap = 0.3;
constexpr double kCheckEvery = 0.5;
constexpr double kRetryEvery = 1.0;
constexpr double kReportEvery = 1.0;

std::string format(const char* pattern, auto... values) {
  char text[160];
  (void)std::snprintf(text, sizeof text, pattern, values...);
  return text;
}

}  // namespace

AudioRunner::AudioRunner(bool pc, bool debug, platform::AudioPlatform audio, Outside outside)
    : pc_(pc), debug_(debug), audio_(audio), outside_(std::move(outside)) {
  if (!outside_.clock) outside_.clock = uptime;
  if (!outside_.write) outside_.write = writeAll;
  if (!outside_.message) outside_.message = warn;
  out_.reserve(static_cast<std::size_t>(kRate));
  lastSent_ = outside_.clock();
  opened_ = outside_.clock();
  checked_ = outside_.clock();
  reported_ = outside_.clock();
}

std::shared_ptr<AudioRunner> AudioRunner::create(bool pc, bool debug, platform::AudioPlatform audio,
                                                 Outside outside) {
  std::shared_ptr<AudioRunner> runner(new AudioRunner(pc, debug, audio, std::move(outside)));
  runner->queue_.startThread();
  runner->ioQueue_.startThread();
  return runner;
}

AudioRunner::~AudioRunner() {
  timer_.reset();
  if (source_) source_->stop();
}

void AudioRunner::run() {
  start();
  platform::parkForever();
}

void AudioRunner::start() {
  queue_.sync([this] { openSource(); });
  std::weak_ptr<AudioRunner> weak = weak_from_this();
  timer_ = std::make_unique<platform::RepeatingTimer>(queue_, kTick, kTick,
                                                      platform::Duration::zero(), [weak] {
                                                        if (auto runner = weak.lock()) {
                                                          runner->tick();
                                                        }
                                                      });
}

void AudioRunner::openSource() {
  std::string why;
  device_ = defaultDevice(audio_.objects, pc_);
  opened_ = outside_.clock();
  heardAny_ = false;
  std::weak_ptr<AudioRunner> weak = weak_from_this();
  if (pc_) {
    source_ = SystemTap::open(
        audio_.objects, audio_.taps, ioQueue_,
        [weak](const platform::AudioBufferList* list, double rate, bool isFloat) {
          if (weak.expired()) return;
          auto mono = downmix(list, isFloat);
          if (!mono) return;
          auto runner = weak.lock();
          if (!runner) return;
          runner->queue_.async([weak, mono = std::move(*mono), rate] {
            if (auto runner = weak.lock()) runner->take(mono, rate);
          });
        },
        why);
  } else {
    source_ = Microphone::open(
        audio_.objects, audio_.engines, queue_,
        [weak](const std::vector<float>& samples, double rate) {
          if (auto runner = weak.lock()) runner->take(samples, rate);
        },
        why);
  }
  if (source_) {
    lastTrouble_.clear();
    outside_.message("listening to " + source_->said());
    return;
  }
  const std::string reason =
      why.empty() ? "no " + std::string(direction()) + " device to listen to" : why;
  if (reason != lastTrouble_) outside_.message(reason + ": silence until that changes");
  lastTrouble_ = reason;
}

void AudioRunner::take(const std::vector<float>& samples, double rate) {
  if (!heardAny_) {
    heardAny_ = true;
    outside_.message(format("first samples after %.2f s", outside_.clock() - opened_));
  }
  convert_.setRate(rate);
  out_.clear();
  convert_.feed(samples, out_);
  if (debug_) {
    ++buffers_;
    for (const float sample : out_) {
      // A NaN compares false and so never becomes the loudest.
      if (loudest_ <= std::fabs(sample)) loudest_ = std::fabs(sample);
    }
  }
  send(out_);
}

void AudioRunner::send(std::span<const float> samples) {
  if (!samples.empty()) outside_.write(std::as_bytes(samples));
  lastSent_ = outside_.clock();
}

void AudioRunner::tick() {
  const double gap = pc_ ? kPcGap : kMicGap;
  const double elapsed = outside_.clock() - lastSent_;
  if (elapsed >= gap) {
    const auto count = std::min<std::int64_t>(static_cast<std::int64_t>(kRate),
                                              static_cast<std::int64_t>(elapsed * kRate));
    const std::vector<float> zeros(static_cast<std::size_t>(count), 0.0f);
    send(zeros);
  }
  const double now = outside_.clock();
  if (debug_ && now - reported_ >= kReportEvery) {
    reported_ = now;
    outside_.message(format("last second: %ld buffers, loudest sample %.4f",
                            static_cast<long>(buffers_), static_cast<double>(loudest_)));
    buffers_ = 0;
    loudest_ = 0;
  }
  if (!source_) {
    if (now - checked_ < kRetryEvery) return;
    checked_ = now;
  } else {
    if (now - checked_ < kCheckEvery) return;
    checked_ = now;
    if (defaultDevice(audio_.objects, pc_) == device_) return;
  }
  if (source_) {
    outside_.message("the default " + std::string(direction()) + " device changed");
    source_->stop();
  }
  source_.reset();
  openSource();
}

}  // namespace tunelark
