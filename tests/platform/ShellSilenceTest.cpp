// The memory of a silent GNOME Shell extension: how long nobody waits for it again.
#include <gtest/gtest.h>

#include <chrono>

#include "platform/desktop/gnome/Silence.hpp"

namespace tunelark::platform::gnome {
namespace {

using namespace std::chrono_literals;

const SilenceClock::time_point kStart{};

TEST(ShellSilenceTest, UnheardExtensionIsAsked) {
  Silence silence;
  EXPECT_FALSE(silence.known());
  EXPECT_FALSE(silence.holds(kStart));
}

// Each silence after the pause passed doubles the next pause, up to the longest.
TEST(ShellSilenceTest, PausesDoubleUpToTheLongest) {
  Silence silence;
  auto at = kStart;
  for (const auto pause : {5s, 10s, 20s, 40s, 60s, 60s}) {
    SCOPED_TRACE(pause.count());
    silence.heardNothing(at);
    EXPECT_TRUE(silence.holds(at + pause - 1ms));
    EXPECT_FALSE(silence.holds(at + pause));
    // Past its pause it is still known silent: whoever asks again does so aside.
    EXPECT_TRUE(silence.known());
    at += pause;
  }
}

TEST(ShellSilenceTest, AnAnswerForgetsTheSilenceAndItsPause) {
  Silence silence;
  silence.heardNothing(kStart);
  silence.heardNothing(kStart + 5s);
  silence.heard();
  EXPECT_FALSE(silence.known());
  EXPECT_FALSE(silence.holds(kStart + 6s));
  // The next silence starts again at the first pause.
  silence.heardNothing(kStart + 20s);
  EXPECT_TRUE(silence.holds(kStart + 24s));
  EXPECT_FALSE(silence.holds(kStart + 25s));
}

}  // namespace
}  // namespace tunelark::platform::gnome
