#include "audio/AudioRunner.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>

#include "output/Output.hpp"
#include "output/Values.hpp"

namespace tunelark {

namespace {

constexpr double kPcGap = 0.05;
constexpr double kMicGap = 0.3;
// A healthy source delivers within its interval; the rest is room for a loaded machine.
constexpr double kIntervalGap = 1.5;
// How far ahead a source with long blocks may run: a block covers time up to its own
// interval ahead of its delivery (PulseAudio's sine source renders ahead), plus room for
// a block that came a little late before one on time.
constexpr double kBlockLead = 1.25;
// A longer interval reported is taken for this one, so that a stall is still filled.
constexpr double kLongestInterval = 5.0;
constexpr double kCheckEvery = 0.5;
constexpr double kRetryEvery = 1.0;
constexpr double kReportEvery = 1.0;
// How late a check may come after it is due: while sound flows (a fragment every 20 ms)
// the fragments make the checks and the timer stays asleep.
constexpr double kSlack = 0.019;
constexpr auto kAfterDelivery = std::chrono::milliseconds(5);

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
  origin_ = outside_.clock();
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
  runner->devicesQueue_.startThread();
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
  if (!outside_.arm) {
    std::weak_ptr<AudioRunner> weak = weak_from_this();
    auto timer = std::make_unique<platform::DeadlineTimer>(queue_, [weak] {
      if (auto runner = weak.lock()) runner->tick();
    });
    std::lock_guard hold(mutex_);
    timer_ = std::move(timer);
  }
  openSource();
}

void AudioRunner::openSource() {
  std::lock_guard hold(mutex_);
  ask(Job::open);
  doDue();
}

void AudioRunner::ask(Job job, bool inDelivery) {
  busy_ = true;
  std::weak_ptr<AudioRunner> weak = weak_from_this();
  auto task = [weak, job] {
    auto runner = weak.lock();
    if (!runner) return;
    // Applied right here under the stream lock: no extra wake-up of another thread.
    runner->apply(runner->runJob(job));
  };
  // The thread that delivers holds the sound library's lock until its callback ends: a job
  // started at once would only wait for it. (Without start()'s timer, as when driven by
  // hand, jobs start at once.)
  if (inDelivery && timer_) {
    devicesQueue_.after(kAfterDelivery, std::move(task));
  } else {
    devicesQueue_.async(std::move(task));
  }
}

void AudioRunner::apply(const Outcome& outcome) {
  std::lock_guard hold(mutex_);
  busy_ = false;
  listening_ = outcome.live;
  listenedTo_ = outcome.device;
  for (const auto& message : outcome.messages) outside_.message(message);
  if (outcome.opened) {
    interval_ = outcome.live ? std::clamp(outcome.interval, 0.0, kLongestInterval) : 0.0;
    overdue_ = false;
    opened_ = outcome.openedAt;
    heardAny_ = false;
    generation_ = outcome.generation;
    // Buffers of this source that came before its announcement go out now, after it.
    std::deque<Early> held;
    held.swap(early_);
    for (const auto& early : held) {
      if (early.generation == generation_) convertAndSend(early.samples, early.rate, true);
    }
  }
  doDue();
}

void AudioRunner::deliver(std::span<const float> samples, double rate, std::uint64_t generation) {
  std::lock_guard hold(mutex_);
  if (generation > generation_) {
    early_.push_back({generation, {samples.begin(), samples.end()}, rate});
    return;
  }
  convertAndSend(samples, rate, generation == generation_);
  doDue(true);
}

void AudioRunner::take(std::span<const float> samples, double rate) {
  std::lock_guard hold(mutex_);
  convertAndSend(samples, rate, true);
  doDue();
}

void AudioRunner::convertAndSend(std::span<const float> samples, double rate, bool fromCurrent) {
  if (fromCurrent && !heardAny_) {
    heardAny_ = true;
    outside_.message(format("first samples after %.2f s", outside_.clock() - opened_));
  }
  convert_.setRate(rate);
  // out_ only grows: filling it with zeros for every buffer would cost more than the mix.
  const std::size_t most = convert_.maxOutput(samples.size());
  if (out_.size() < most) out_.resize(most);
  std::span<const float> kept(out_.data(), convert_.feed(samples, std::span<float>(out_)));
  // Samples for a time already filled with zeros (a server catching up after a stall, a
  // block that came after its fill) would put the stream ahead of the clock for good: the
  // oldest of them go. A source that delivers in long blocks may run a block ahead, as its
  // blocks do not come in step with the clock; once overdue it may not.
  const double plain = pc_ ? kPcGap : kMicGap;
  const double lead = !overdue_ && interval_ > plain ? kAhead + kBlockLead * interval_ : kAhead;
  if (kept.size() > static_cast<std::size_t>(room(lead))) {
    kept = kept.last(static_cast<std::size_t>(room(kAhead)));
  }
  if (fromCurrent) overdue_ = false;
  if (debug_) {
    ++buffers_;
    for (const float sample : kept) {
      // A NaN compares false and so never becomes the loudest.
      if (loudest_ <= std::fabs(sample)) loudest_ = std::fabs(sample);
    }
  }
  send(kept);
}

std::int64_t AudioRunner::room(double ahead) const {
  const double allowed = (outside_.clock() - origin_ + ahead) * kRate;
  return std::max<std::int64_t>(0, static_cast<std::int64_t>(allowed) - written_);
}

void AudioRunner::send(std::span<const float> samples) {
  if (!samples.empty()) outside_.write(std::as_bytes(samples));
  written_ += static_cast<std::int64_t>(samples.size());
  lastSent_ = outside_.clock();
}

void AudioRunner::tick() {
  std::lock_guard hold(mutex_);
  armedFor_.reset();
  fillIfDue();
  doDue();
}

double AudioRunner::gap() const {
  const double plain = pc_ ? kPcGap : kMicGap;
  return overdue_ ? plain : std::max(plain, kIntervalGap * interval_);
}

void AudioRunner::fillIfDue() {
  const double elapsed = outside_.clock() - lastSent_;
  const double gap = this->gap();
  if (elapsed < gap) return;
  // At most a second, or the whole gap of a source with long blocks, so that the stream
  // does not fall behind the clock for good when such a source stops.
  const auto count = std::min({static_cast<std::int64_t>(std::max(1.0, gap) * kRate),
                               static_cast<std::int64_t>(elapsed * kRate), room(kAhead)});
  const std::vector<float> zeros(static_cast<std::size_t>(count), 0.0f);
  send(zeros);
  overdue_ = true;
}

void AudioRunner::doDue(bool inDelivery) {
  const double now = outside_.clock();
  if (debug_ && now - reported_ >= kReportEvery) {
    reported_ = now;
    outside_.message(format("last second: %ld buffers, loudest sample %.4f",
                            static_cast<long>(buffers_), static_cast<double>(loudest_)));
    buffers_ = 0;
    loudest_ = 0;
  }
  const double every = listening_ ? kCheckEvery : kRetryEvery;
  // One job at a time: while the server is slow to answer, checks wait their turn.
  if (!busy_ && now - checked_ >= every) {
    checked_ = now;
    // What the platform knows without a query settles most checks on this thread.
    if (!listening_ || !listenedTo_ || audio_.objects.knownDefaultDevice(pc_) != listenedTo_) {
      ask(listening_ ? Job::check : Job::open, inDelivery);
    }
  }
  if (!timer_ && !outside_.arm) return;
  double next = lastSent_ + gap();
  if (debug_) next = std::min(next, reported_ + kReportEvery);
  // A job under way re-arms the timer when its answer comes. While sound flows, a
  // fragment that arrives in the slack does the check and spares the timer a wake-up.
  if (!busy_) next = std::min(next, checked_ + every + kSlack);
  // A fragment leaves an earlier deadline armed while the next one is due before it: that
  // one moves it, and should it not come, the early tick re-arms to `next`. Only the
  // fragment that finds the deadline within an interval re-arms, so that a stream of
  // fragments costs no system call each.
  if (armedFor_) {
    const double armed = *armedFor_;
    if (armed == next || (inDelivery && armed < next && armed - now > interval_)) return;
  }
  armedFor_ = next;
  if (outside_.arm) {
    outside_.arm(next);
    return;
  }
  timer_->armAt(std::chrono::steady_clock::time_point(
      std::chrono::duration_cast<std::chrono::steady_clock::duration>(
          std::chrono::duration<double>(next))));
}

}  // namespace tunelark
