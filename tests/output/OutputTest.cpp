#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <string>
#include <thread>

#include "output/Output.hpp"

namespace tunelark {
namespace {

// Points standard output at a pipe for the life of the fixture.
class StdoutPipe : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(pipe(fds_), 0);
    saved_ = dup(STDOUT_FILENO);
    ASSERT_EQ(dup2(fds_[1], STDOUT_FILENO), STDOUT_FILENO);
    close(fds_[1]);
  }
  void TearDown() override {
    dup2(saved_, STDOUT_FILENO);
    close(saved_);
    close(fds_[0]);
  }
  std::string readAvailable(std::size_t size) {
    std::string data;
    while (data.size() < size) {
      char chunk[65536];
      const ssize_t n = read(fds_[0], chunk, std::min(sizeof chunk, size - data.size()));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      data.append(chunk, static_cast<std::size_t>(n));
    }
    return data;
  }
  int fds_[2]{};
  int saved_ = -1;
};

// A note is one record line whatever its text holds: a line break in it (from a path or a
// message) must not start a forged record on the parent's side.
TEST_F(StdoutPipe, NoteIsOneLine) {
  const std::string text =
      "a\nN\x1f"
      "forged\r\x0b\x0c\x1c\x1d\x1e\xC2\x85\xE2\x80\xA8\xE2\x80\xA9\tz";
  note(text);
  const std::string expected =
      "L\x1f"
      "a N forged" +
      std::string(9, ' ') + "\tz\n";
  EXPECT_EQ(readAvailable(expected.size()), expected);
}

TEST_F(StdoutPipe, WriteAllPassesBytesAndSkipsEmpty) {
  const float samples[2] = {0.5F, -1.0F};
  writeAll({});
  writeAll(std::as_bytes(std::span(samples)));
  const std::string bytes = readAvailable(8);
  ASSERT_EQ(bytes.size(), 8U);
  float back[2];
  std::memcpy(back, bytes.data(), 8);
  EXPECT_EQ(back[0], 0.5F);
  EXPECT_EQ(back[1], -1.0F);
}

void ignoreSignal(int) {}

// A long line written while signals keep interrupting the write still arrives whole.
TEST_F(StdoutPipe, InterruptedWriteKeepsTheLineWhole) {
  struct sigaction action {};
  action.sa_handler = ignoreSignal;  // no SA_RESTART: write() sees EINTR or a short count
  struct sigaction previous {};
  ASSERT_EQ(sigaction(SIGUSR1, &action, &previous), 0);
  fcntl(fds_[0], F_SETPIPE_SZ, 4096);

  const std::string line(200000, 'x');
  std::atomic<bool> done{false};
  std::thread writer([&] {
    emit(line);
    done = true;
  });
  const pthread_t target = writer.native_handle();
  std::string got;
  while (got.size() < line.size() + 1) {
    if (!done) pthread_kill(target, SIGUSR1);
    got += readAvailable(std::min<std::size_t>(1024, line.size() + 1 - got.size()));
  }
  writer.join();
  sigaction(SIGUSR1, &previous, nullptr);
  EXPECT_EQ(got, line + "\n");
}

TEST(OutputDeathTest, ClosedReaderEndsWithStatusZeroAndNoMessage) {
  EXPECT_EXIT(
      {
        std::signal(SIGPIPE, SIG_IGN);
        int fds[2];
        if (pipe(fds) != 0) std::abort();
        close(fds[0]);
        dup2(fds[1], STDOUT_FILENO);
        emit("anyone there?");
        std::abort();
      },
      testing::ExitedWithCode(0), "^$");
}

}  // namespace
}  // namespace tunelark
