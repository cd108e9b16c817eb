// The device side of the runner: queries, opens and stops, on the devices queue.
#include "audio/AudioRunner.hpp"
#include "audio/DeviceQueries.hpp"
#include "audio/Downmix.hpp"
#include "audio/Microphone.hpp"
#include "audio/SystemTap.hpp"

namespace tunelark {

// A live source is kept when the job is an open, or a check that finds the same default. `opened`
// then stays false, so apply() leaves the generation and the interval as they were.
AudioRunner::Outcome AudioRunner::runJob(Job job) {
  Outcome outcome;
  if (source_) {
    if (job == Job::open || defaultDevice(audio_.objects, pc_) == device_) {
      outcome.live = true;
      outcome.device = device_;
      return outcome;
    }
    outcome.messages.push_back("the default " + std::string(direction()) + " device changed");
    // The old source must go first: assigning the new one to source_ would destroy the old one
    // only after the open had finished.
    source_->stop();
    source_.reset();
  }
  openOnDevicesQueue(outcome);
  return outcome;
}

void AudioRunner::openOnDevicesQueue(Outcome& outcome) {
  std::string why;
  // Read before the open, so a default that changes meanwhile differs from device_ at the next
  // check.
  device_ = defaultDevice(audio_.objects, pc_);
  outcome.opened = true;
  outcome.openedAt = outside_.clock();
  // Numbered before the open because sound may arrive before apply() announces it. The first open
  // is 1 while generation_ is still 0, so deliver() holds its buffers until apply() has run.
  outcome.generation = ++opens_;
  const std::uint64_t generation = outcome.generation;
  std::weak_ptr<AudioRunner> weak = weak_from_this();
  if (pc_) {
    source_ = SystemTap::open(
        audio_.objects, audio_.taps, ioQueue_,
        // The block runs on one thread at a time and keeps its mix buffer between cycles.
        [weak, generation, mono = std::vector<float>()](const platform::AudioBufferList* list,
                                                        double rate, bool isFloat) mutable {
          auto runner = weak.lock();
          if (!runner) return;
          // `mono` can be reused for the next cycle because deliver() only reads it during the
          // call, or copies it.
          if (downmix(list, isFloat, mono)) runner->deliver(mono, rate, generation);
        },
        why);
  } else {
    source_ = Microphone::open(
        audio_.objects, audio_.engines,
        [weak, generation](std::vector<float> samples, double rate) {
          if (auto runner = weak.lock()) runner->deliver(samples, rate, generation);
        },
        why);
  }
  if (source_) {
    lastTrouble_.clear();
    outcome.live = true;
    outcome.device = device_;
    outcome.interval = source_->deliveryInterval();
    outcome.messages.push_back("listening to " + source_->said());
    return;
  }
  const std::string reason =
      why.empty() ? "no " + std::string(direction()) + " device to listen to" : why;
  // Retries repeat, so the same reason is written once; a successful open clears it, and a later
  // failure is written again.
  if (reason != lastTrouble_) outcome.messages.push_back(reason + ": silence until that changes");
  lastTrouble_ = reason;
}

}  // namespace tunelark
