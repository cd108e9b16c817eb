#include "platform/desktop/gnome/Silence.hpp"

#include <algorithm>

namespace tunelark::platform::gnome {

bool Silence::holds(SilenceClock::time_point now) const {
  std::lock_guard lock(mutex_);
  return known_ && now < until_;
}

bool Silence::known() const {
  std::lock_guard lock(mutex_);
  return known_;
}

void Silence::heardNothing(SilenceClock::time_point now) {
  std::lock_guard lock(mutex_);
  // A silence after a pause doubles the next pause; the first one starts it.
  if (known_) pause_ = std::min<SilenceClock::duration>(pause_ * 2, kLongestPause);
  known_ = true;
  until_ = now + pause_;
}

void Silence::heard() {
  std::lock_guard lock(mutex_);
  known_ = false;
  pause_ = kFirstPause;
}

Silence& extensionSilence() {
  // Never destroyed: a question asked aside may still end while the process exits.
  static auto* silence = new Silence;
  return *silence;
}

}  // namespace tunelark::platform::gnome
