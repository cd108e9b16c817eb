// tl-tone-feeder PATH RATE FREQUENCY: writes a sine tone of FREQUENCY Hz at half volume,
// mono 32-bit floats at RATE samples a second, into PATH (a pipe) at the pace of the
// clock, kept a little ahead of it. Behind after a short stall, it catches up; blocked for
// long (nobody reading), it starts afresh instead of pouring out the time it missed. Ends
// when the pipe is closed or a write fails.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// How far ahead of the clock the tone is written: more than a server's largest read, so
// that a source reading from the pipe never finds it empty, less than a pipe holds.
constexpr double kLead = 0.25;
// Behind by more than this, the writer was blocked rather than late.
constexpr double kStall = 1.0;

bool writeAll(int fd, const float* samples, std::size_t count) {
  const auto* bytes = reinterpret_cast<const char*>(samples);
  std::size_t left = count * sizeof(float);
  while (left > 0) {
    const ssize_t n = write(fd, bytes, left);
    if (n <= 0) return false;
    bytes += n;
    left -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fputs("usage: tl-tone-feeder PATH RATE FREQUENCY\n", stderr);
    return 2;
  }
  const double rate = std::atof(argv[2]), frequency = std::atof(argv[3]);
  const int fd = open(argv[1], O_WRONLY | O_CLOEXEC);
  if (fd < 0 || rate <= 0) {
    std::perror(argv[1]);
    return 1;
  }
  const double step = 2 * M_PI * frequency / rate;
  std::int64_t written = 0;
  double phase = 0;
  auto origin = Clock::now();
  std::vector<float> block;
  for (;;) {
    const double elapsed = std::chrono::duration<double>(Clock::now() - origin).count();
    auto due = static_cast<std::int64_t>((elapsed + kLead) * rate);
    if (due - written > static_cast<std::int64_t>(kStall * rate)) {
      origin = Clock::now();
      written = 0;
      due = static_cast<std::int64_t>(kLead * rate);
    }
    block.clear();
    for (; written < due; ++written) {
      block.push_back(static_cast<float>(0.5 * std::sin(phase)));
      phase = std::fmod(phase + step, 2 * M_PI);
    }
    if (!writeAll(fd, block.data(), block.size())) return 0;
    std::this_thread::sleep_for(5ms);
  }
}
