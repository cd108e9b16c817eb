#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <string>
#include <thread>

#include "base/FullWrite.hpp"

namespace tunelark {
namespace {

class FullWriteTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::pipe(fds_), 0);
    // A write to a pipe without a reader fails with EPIPE instead of ending the test.
    previous_ = std::signal(SIGPIPE, SIG_IGN);
  }
  void TearDown() override {
    std::signal(SIGPIPE, previous_);
    for (const int fd : fds_) {
      if (fd >= 0) ::close(fd);
    }
  }
  void closeEnd(int which) {
    ::close(fds_[which]);
    fds_[which] = -1;
  }

  int fds_[2] = {-1, -1};
  void (*previous_)(int) = SIG_DFL;
};

TEST_F(FullWriteTest, WritesMoreThanThePipeHoldsInOneCall) {
  // Four times a pipe's usual capacity: the writes are partial until the reader drains.
  std::string bytes(4 * 65536, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
  std::string received;
  std::thread reader([&] {
    char chunk[4096];
    for (;;) {
      const ssize_t n = ::read(fds_[0], chunk, sizeof chunk);
      if (n <= 0) return;
      received.append(chunk, static_cast<std::size_t>(n));
    }
  });
  EXPECT_TRUE(writeEverything(fds_[1], bytes));
  closeEnd(1);
  reader.join();
  EXPECT_EQ(received, bytes);
}

TEST_F(FullWriteTest, NothingToWriteSucceedsEvenWithoutReader) {
  closeEnd(0);
  EXPECT_TRUE(writeEverything(fds_[1], ""));
}

TEST_F(FullWriteTest, FailsWhenTheReaderHasGone) {
  closeEnd(0);
  EXPECT_FALSE(writeEverything(fds_[1], "lost\n"));
  EXPECT_FALSE(writeEverything(-1, "bad descriptor"));
}

}  // namespace
}  // namespace tunelark
