// What the process knows of an extension that did not answer in time: until a back-off has
// passed, nobody waits for it again. Shared by every question put to the extension in this
// process (the probe's look and the desktop's queries), so a silent owner of its name costs
// one bounded wait, not one a question.
#pragma once

#include <chrono>
#include <mutex>

namespace tunelark::platform::gnome {

using SilenceClock = std::chrono::steady_clock;

// The first pause after a silent answer; each further silence doubles it, up to kLongestPause.
inline constexpr auto kFirstPause = std::chrono::seconds(5);
inline constexpr auto kLongestPause = std::chrono::seconds(60);

// Any thread; guarded by a lock of its own, never held while waiting for the bus.
class Silence {
 public:
  // True while the extension is known silent and its pause has not passed: answer without it.
  bool holds(SilenceClock::time_point now) const;
  // True once the extension was silent and was not heard since, pause passed or not.
  bool known() const;
  // The extension did not answer in time: no waiting for it again until the pause passed.
  void heardNothing(SilenceClock::time_point now);
  // The extension answered, or its name changed hands: forget the silence.
  void heard();

 private:
  mutable std::mutex mutex_;
  bool known_ = false;
  SilenceClock::time_point until_{};
  SilenceClock::duration pause_ = kFirstPause;
};

// This process's memory of the extension's silence.
Silence& extensionSilence();

}  // namespace tunelark::platform::gnome
