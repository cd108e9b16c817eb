// Redirects this process's standard output (file descriptor 1) into a pipe that a
// background thread drains, for tests of code that emits record lines in-process.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tunelark::test {

class StdoutCapture {
 public:
  StdoutCapture();
  // Puts the old standard output back and joins the reader.
  ~StdoutCapture();
  StdoutCapture(const StdoutCapture&) = delete;
  StdoutCapture& operator=(const StdoutCapture&) = delete;

  // Waits until at least `count` complete lines have arrived in all (or `limit` passed)
  // and gives every complete line so far, without line feeds.
  std::vector<std::string> waitForLines(std::size_t count, std::chrono::milliseconds limit);
  // Every complete line so far, without waiting.
  std::vector<std::string> lines();

 private:
  void drain();
  int saved_ = -1;
  int read_ = -1;
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::string text_;
  std::thread reader_;
};

}  // namespace tunelark::test
