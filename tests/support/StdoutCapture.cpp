/*
 * Puts a pipe in place of descriptor 1 and gathers what arrives in text_. A reader thread keeps
 * emptying the pipe, so that writers do not stall on a full one; mutex_ guards text_, and arrived_
 * wakes those waiting for lines. The destructor restores descriptor 1 before it joins the reader,
 * which needs the write ends closed to finish.
 */
#include "support/StdoutCapture.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <stdexcept>

namespace tunelark::test {

StdoutCapture::StdoutCapture() {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  // Text buffered before the capture must go to the old output, not into the pipe.
  std::fflush(stdout);
  // Close-on-exec keeps this copy of the real output from children, which inherit only the pipe at
  // 1.
  saved_ = ::fcntl(1, F_DUPFD_CLOEXEC, 3);
  ::dup2(ends[1], 1);
  ::close(ends[1]);
  read_ = ends[0];
  reader_ = std::thread([this] { drain(); });
}

StdoutCapture::~StdoutCapture() {
  // Flushed while 1 is still the pipe, so the last buffered text is not printed to the real
  // output.
  std::fflush(stdout);
  ::dup2(saved_, 1);
  ::close(saved_);
  // Children that inherited the pipe may keep it open; the reader ends when they do.
  reader_.join();
  ::close(read_);
}

void StdoutCapture::drain() {
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(read_, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return;
    const std::lock_guard hold(mutex_);
    text_.append(buffer, static_cast<std::size_t>(got));
    arrived_.notify_all();
  }
}

namespace {

// Gives finished lines only: "a\nb" yields just "a".
std::vector<std::string> split(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t begin = 0;
  for (std::size_t end; (end = text.find('\n', begin)) != std::string::npos; begin = end + 1) {
    lines.push_back(text.substr(begin, end - begin));
  }
  return lines;
}

}  // namespace

std::vector<std::string> StdoutCapture::waitForLines(std::size_t count,
                                                     std::chrono::milliseconds limit) {
  std::unique_lock hold(mutex_);
  // At the limit there may be fewer than `count` lines, and a burst may bring more; all are
  // returned.
  arrived_.wait_for(hold, limit, [&] { return split(text_).size() >= count; });
  return split(text_);
}

std::vector<std::string> StdoutCapture::lines() {
  const std::lock_guard hold(mutex_);
  return split(text_);
}

}  // namespace tunelark::test
