// The built executable in audio mode while its sound server misbehaves: whatever the
// server does, the stream keeps flowing and keeps time with the clock.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "support/PulseServer.hpp"
#include "support/Run.hpp"

namespace tunelark::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr double kRate = 48000;

// What a reader of the stream sees, timed from just before the helper was started, so
// that the helper's own clock can only be later than this one.
class StreamWatch {
 public:
  explicit StreamWatch(Clock::time_point started) : started_(started), lastBytes_(started) {}

  // Reads standard output for `span`.
  void follow(Child& child, std::chrono::milliseconds span) {
    const auto end = Clock::now() + span;
    while (Clock::now() < end) {
      const std::string chunk = child.readBytes(SIZE_MAX, 5ms);
      if (chunk.empty()) continue;
      const auto now = Clock::now();
      longestGap_ = std::max(longestGap_, seconds(now - lastBytes_));
      lastBytes_ = now;
      if (bytes_ == 0) {
        first_ = now;
      } else {
        bytesAfterFirst_ += chunk.size();
      }
      bytes_ += chunk.size();
      mostAhead_ =
          std::max(mostAhead_, static_cast<double>(bytes_ / 4) / kRate - seconds(now - started_));
    }
  }
  // Seconds between two arrivals of bytes, the start included.
  double longestGap() const { return longestGap_; }
  // Samples a second from the first arrival to the last.
  double rate() const {
    const double span = seconds(lastBytes_ - first_);
    return span > 0 ? static_cast<double>(bytesAfterFirst_ / 4) / span : 0.0;
  }
  // Samples a second from the start to the last arrival.
  double overallRate() const {
    const double span = seconds(lastBytes_ - started_);
    return span > 0 ? static_cast<double>(bytes_ / 4) / span : 0.0;
  }
  // The most the stream was ever ahead of the clock, in seconds.
  double mostAhead() const { return mostAhead_; }
  std::string figures() const {
    char text[200];
    std::snprintf(text, sizeof text,
                  "%.0f samples/s (%.0f since the start), longest gap %.3f s, at most %.3f s "
                  "ahead of the clock",
                  rate(), overallRate(), longestGap(), mostAhead());
    return text;
  }

 private:
  static double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }
  Clock::time_point started_, lastBytes_, first_;
  std::size_t bytes_ = 0, bytesAfterFirst_ = 0;
  double longestGap_ = 0, mostAhead_ = -1e9;
};

std::unique_ptr<Child> helper(const Environment& environment) {
  return std::make_unique<Child>(std::vector<std::string>{kHelper.string(), "audio", "pc"},
                                 environment);
}

TEST(AudioFault, ServerThatNeverAnswersStillGetsTheClocksWorthOfZeros) {
  TempFolder folder;
  const auto socketPath = (folder.path() / "native").string();
  // Takes every connection and never says a word: the kernel completes each connect.
  const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(socketPath.size(), sizeof address.sun_path);
  std::strcpy(address.sun_path, socketPath.c_str());
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(listener, 128), 0);
  std::filesystem::create_directories(folder.path() / "runtime");
  std::ofstream(folder.path() / "client.conf") << "autospawn = no\n";
  const Environment environment{{"PULSE_SERVER", "unix:" + socketPath},
                                {"PULSE_RUNTIME_PATH", (folder.path() / "runtime").string()},
                                {"XDG_RUNTIME_DIR", (folder.path() / "runtime").string()},
                                {"HOME", folder.path().string()},
                                {"PULSE_CLIENTCONFIG", (folder.path() / "client.conf").string()}};

  StreamWatch watch(Clock::now());
  auto child = helper(environment);
  watch.follow(*child, 7s);
  close(listener);
  std::printf("server that never answers: %s\n", watch.figures().c_str());
  EXPECT_LT(watch.longestGap(), 0.7) << child->drainErr();
  EXPECT_NEAR(watch.rate(), kRate, kRate * 0.05);
  EXPECT_LE(watch.mostAhead(), 0.1);
}

TEST(AudioFault, StoppedAndResumedServerNeverPutsTheStreamAheadOfTheClock) {
  PulseServer server;
  TUNELARK_REQUIRE_PULSE(server);
  StreamWatch watch(Clock::now());
  auto child = helper(server.environment());
  watch.follow(*child, 2s);
  ASSERT_EQ(kill(server.pid(), SIGSTOP), 0);
  watch.follow(*child, 3s);
  ASSERT_EQ(kill(server.pid(), SIGCONT), 0);
  // The server catches up on the time it lost: a backlog of seconds arrives at once.
  watch.follow(*child, 3s);
  std::printf("server stopped for 3 s: %s\n", watch.figures().c_str());
  EXPECT_LE(watch.mostAhead(), 0.1) << child->drainErr();
  EXPECT_LT(watch.longestGap(), 0.7);
  EXPECT_NEAR(watch.rate(), kRate, kRate * 0.05);
}

}  // namespace
}  // namespace tunelark::test
