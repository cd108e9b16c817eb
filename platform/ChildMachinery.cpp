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
#include <thread>

#include "platform/EventLoop.hpp"
#include "platform/detail/AsioQueue.hpp"
#include "platform/detail/ChildState.hpp"

namespace tunelark::platform::detail {

namespace {

asio::io_context& pipeContext() {
  static EventQueue queue("tunelark.children");
  static const bool started = [] {
    queue.startThread();
    return true;
  }();
  (void)started;
  return queue.impl().context;
}

asio::io_context& reaperContext() {
  static EventQueue queue("tunelark.reaper");
  static const bool started = [] {
    queue.startThread();
    return true;
  }();
  (void)started;
  return queue.impl().context;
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
    // Without pidfd_open (an old kernel, a sandbox, no descriptor left) a waiting thread
    // reaps the child. It waits without reaping first, so that endForTimeLimit() never hits a
    // reused id.
    std::thread([state, &context] {
      siginfo_t info{};
      while (::waitid(P_PID, static_cast<id_t>(state->pid), &info, WEXITED | WNOWAIT) != 0 &&
             errno == EINTR) {
      }
      const int status = reapEnded(state);
      asio::post(context, [state, status] { finishExit(state, status); });
    }).detach();
    return;
  }
  state->exitWatch.emplace(context, pidfd);
  state->exitWatch->async_wait(asio::posix::stream_descriptor::wait_read, [state](std::error_code) {
    const int status = reapEnded(state);
    state->exitWatch.reset();
    finishExit(state, status);
  });
}

}  // namespace

void serveChild(const StatePtr& state, int outRead, int errRead, int pidfd,
                std::chrono::steady_clock::time_point deadline) {
  if (outRead >= 0 || errRead >= 0) {
    asio::post(pipeContext(), [state, outRead, errRead] {
      auto& context = pipeContext();
      if (outRead >= 0) {
        state->outPipe.emplace(context, outRead);
        state->outPipe->non_blocking(true);
        awaitChunks(state, state->outPipe, state->onOutput);
      }
      if (errRead >= 0) {
        state->errPipe.emplace(context, errRead);
        state->errPipe->non_blocking(true);
        awaitChunks(state, state->errPipe, state->onError);
      }
    });
  }
  asio::post(reaperContext(), [state, pidfd, deadline] { watchExit(state, pidfd, deadline); });
}

}  // namespace tunelark::platform::detail
