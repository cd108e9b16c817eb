// The process machinery: two serial queues, each on its own thread, made on first use and
// kept for the life of the process. Pipes are read on the first, exits watched and
// children reaped on the second, so that a pipe handler that blocks never holds up a
// reaping.
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <asio/post.hpp>
#include <cerrno>
#include <csignal>
#include <system_error>

#include "platform/system/EventLoop.hpp"
#include "platform/system/detail/AsioQueue.hpp"
#include "platform/system/detail/ChildState.hpp"

namespace tunelark::platform::detail {

namespace {

struct Machinery {
  EventQueue pipes{"tunelark.children"};
  EventQueue reaper{"tunelark.reaper"};
  Machinery() {
    for (auto* queue : {&pipes, &reaper}) {
      // The reactor behind descriptors and timers is made now, so that no later watch or
      // timer can fail for want of a descriptor.
      const asio::steady_timer warm(queue->impl().context);
      queue->startThread();
    }
  }
};

// Made on first use and kept for the life of the process; throws std::system_error when
// the system has no room for it (a later call tries again).
Machinery& machinery() {
  // Never destroyed: at exit, handlers still queued on one thread hold pipes of the other,
  // and no order of destroying the two would be safe.
  static Machinery* const instance = new Machinery;
  return *instance;
}

asio::io_context& pipeContext() {
  return machinery().pipes.impl().context;
}

asio::io_context& reaperContext() {
  return machinery().reaper.impl().context;
}

int statusOf(int raw) {
  if (WIFEXITED(raw)) return WEXITSTATUS(raw);
  if (WIFSIGNALED(raw)) return 128 + WTERMSIG(raw);
  return -1;
}

using StatePtr = std::shared_ptr<ChildProcess::State>;
using Descriptor = std::optional<asio::posix::stream_descriptor>;

enum class Drained { waiting, ended };

// Hands on what `pipe` holds now, at most `rounds` chunks. On the pipe thread.
Drained drain(Descriptor& pipe, ChunkHandler& handler, int rounds) {
  // One buffer serves every pipe: the pipe thread is one.
  static std::array<char, 65536> buffer;
  for (int round = 0; round < rounds; ++round) {
    const ssize_t got = ::read(pipe->native_handle(), buffer.data(), buffer.size());
    if (got > 0) {
      if (handler) handler(std::string_view(buffer.data(), static_cast<std::size_t>(got)));
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Drained::waiting;
    // End of file, or an error that ends the stream the same way.
    return Drained::ended;
  }
  return Drained::waiting;
}

void endPipe(const StatePtr& state, Descriptor& pipe, ChunkHandler& handler) {
  if (!pipe) return;
  if (handler) handler({});
  handler = nullptr;
  // Closing cancels the pending wait, which then returns untouched.
  pipe.reset();
  const std::lock_guard hold(state->mutex);
  --state->openPipes;
  state->changed.notify_all();
}

void awaitChunks(const StatePtr& state, Descriptor& pipe, ChunkHandler& handler) {
  pipe->async_wait(asio::posix::stream_descriptor::wait_read,
                   [state, &pipe, &handler](std::error_code error) {
                     if (error == asio::error::operation_aborted || !pipe) return;
                     if (drain(pipe, handler, 16) == Drained::ended) {
                       endPipe(state, pipe, handler);
                     } else {
                       awaitChunks(state, pipe, handler);
                     }
                   });
}

// Starts reading `fd` (none when -1) into `handler`. On the pipe thread.
void watchPipe(const StatePtr& state, Descriptor& pipe, ChunkHandler& handler, int fd) {
  if (fd < 0) return;
  pipe.emplace(pipeContext());
  std::error_code error;
  pipe->assign(fd, error);
  if (!error) pipe->non_blocking(true, error);
  if (error) {
    // The system cannot watch it: the pipe ends here, and the child's writes fail.
    if (!pipe->is_open()) ::close(fd);
    endPipe(state, pipe, handler);
    return;
  }
  awaitChunks(state, pipe, handler);
}

// After the time limit: what the pipes hold goes on, then they are closed. On the pipe
// thread.
void closePipes(const StatePtr& state) {
  for (auto [pipe, handler] : {std::pair{&state->outPipe, &state->onOutput},
                               std::pair{&state->errPipe, &state->onError}}) {
    if (!*pipe) continue;
    (void)drain(*pipe, *handler, 64);
    endPipe(state, *pipe, *handler);
  }
}

int reap(pid_t pid) {
  int raw = 0;
  for (;;) {
    const pid_t got = ::waitpid(pid, &raw, 0);
    if (got == pid) return statusOf(raw);
    if (got < 0 && errno == EINTR) continue;
    return -1;
  }
}

// Reaps the child, which has ended. Under the mutex, so that no signal can reach a reused
// process id afterwards.
int reapEnded(const StatePtr& state) {
  const std::lock_guard hold(state->mutex);
  state->reaped = true;
  return reap(state->pid);
}

// On the reaper thread.
void finishExit(const StatePtr& state, int status) {
  state->limitTimer.reset();
  if (state->onExit) state->onExit(status);
  // Drops whatever the handler holds.
  state->onExit = nullptr;
  // Waiters wake only after the handler has returned.
  const std::lock_guard hold(state->mutex);
  state->exited = true;
  state->status = status;
  state->changed.notify_all();
}

// The time limit ran out. On the reaper thread.
void endForTimeLimit(const StatePtr& state) {
  {
    const std::lock_guard hold(state->mutex);
    if (state->reaped) return;
    state->timedOut = true;
    if (state->exitWatch) {
      (void)::syscall(SYS_pidfd_send_signal, state->exitWatch->native_handle(), SIGKILL, nullptr,
                      0);
    } else {
      // Not yet reaped (checked under the mutex), so the id is still this child's.
      (void)::kill(state->pid, SIGKILL);
    }
  }
  asio::post(pipeContext(), [state] { closePipes(state); });
}

// Looks for the exit every kPollInterval, on the reaper thread.
void pollExit(const StatePtr& state) {
  constexpr std::chrono::milliseconds kPollInterval{50};
  state->exitPoll.emplace(reaperContext(), kPollInterval);
  state->exitPoll->async_wait([state](std::error_code) {
    siginfo_t info{};
    // WNOWAIT: the child stays unreaped until reapEnded() marks it so under the mutex.
    const int found =
        ::waitid(P_PID, static_cast<id_t>(state->pid), &info, WEXITED | WNOHANG | WNOWAIT);
    if (found == 0 && info.si_pid == 0) {
      pollExit(state);
      return;
    }
    state->exitPoll.reset();
    finishExit(state, reapEnded(state));
  });
}

// On the reaper thread.
void watchExit(const StatePtr& state, int pidfd, std::chrono::steady_clock::time_point deadline) {
  auto& context = reaperContext();
  if (state->limit) {
    state->limitTimer.emplace(context, deadline);
    state->limitTimer->async_wait([state](std::error_code error) {
      if (!error) endForTimeLimit(state);
    });
  }
  if (pidfd < 0) {
    // Without pidfd_open (an old kernel, a sandbox, no descriptor left) the exit is polled
    // for, which needs neither a descriptor nor a thread.
    pollExit(state);
    return;
  }
  state->exitWatch.emplace(context);
  std::error_code error;
  state->exitWatch->assign(pidfd, error);
  if (error) {
    state->exitWatch.reset();
    ::close(pidfd);
    pollExit(state);
    return;
  }
  state->exitWatch->async_wait(asio::posix::stream_descriptor::wait_read, [state](std::error_code) {
    const int status = reapEnded(state);
    state->exitWatch.reset();
    finishExit(state, status);
  });
}

}  // namespace

int machineryError() {
  try {
    (void)machinery();
    return 0;
  } catch (const std::system_error& error) {
    return error.code().value() != 0 ? error.code().value() : EAGAIN;
  }
}

void serveChild(const StatePtr& state, int outRead, int errRead, int pidfd,
                std::chrono::steady_clock::time_point deadline) {
  if (outRead >= 0 || errRead >= 0) {
    asio::post(pipeContext(), [state, outRead, errRead] {
      watchPipe(state, state->outPipe, state->onOutput, outRead);
      watchPipe(state, state->errPipe, state->onError, errRead);
    });
  }
  asio::post(reaperContext(), [state, pidfd, deadline] { watchExit(state, pidfd, deadline); });
}

}  // namespace tunelark::platform::detail
