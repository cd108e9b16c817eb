// For platform/ only: the shared state of one child and the machinery that serves it.
#pragma once

#include <asio/posix/stream_descriptor.hpp>
#include <asio/steady_timer.hpp>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/system/ChildProcess.hpp"

namespace tunelark::platform {

struct ChildProcess::State {
  std::string executable;
  std::vector<std::string> arguments;
  Sink out = Sink::inherit;
  Sink err = Sink::inherit;
  ChunkHandler onOutput;
  ChunkHandler onError;
  TerminationHandler onExit;
  std::optional<std::chrono::milliseconds> limit;
  pid_t pid = -1;
  int launchError = 0;

  // Touched on the pipe thread only, after launch.
  std::optional<asio::posix::stream_descriptor> outPipe;
  std::optional<asio::posix::stream_descriptor> errPipe;
  // Touched on the reaper thread only, after launch.
  std::optional<asio::posix::stream_descriptor> exitWatch;  // the pidfd
  std::optional<asio::steady_timer> exitPoll;               // without a pidfd
  std::optional<asio::steady_timer> limitTimer;

  std::mutex mutex;
  std::condition_variable changed;
  bool reaped = false;    // guarded by mutex; no signal may be sent afterwards
  bool exited = false;    // guarded by mutex; the termination handler has returned
  bool timedOut = false;  // guarded by mutex
  int status = -1;        // guarded by mutex
  int openPipes = 0;      // guarded by mutex
};

namespace detail {

// Makes the machinery's threads when they do not exist yet. 0 when they run, otherwise the
// system's error number (EMFILE, EAGAIN...). Any thread.
int machineryError();

// Hands a launched child to the machinery: the reading ends of its pipes (-1 for none)
// go to the pipe thread, its pidfd (-1 when there is none) and `deadline` (used when it
// has a time limit) to the reaper thread. Takes ownership of the descriptors. Any thread.
void serveChild(const std::shared_ptr<ChildProcess::State>& state, int outRead, int errRead,
                int pidfd, std::chrono::steady_clock::time_point deadline);

}  // namespace detail
}  // namespace tunelark::platform
