/*
 * Starts programs with posix_spawn and follows them to their end on one queue thread. launch()
 * makes the pipes, spawns the child and posts the parent's descriptors to that thread, which from
 * then on calls the output handlers and, after reaping, the exit handler. A shared State joins
 * both sides, and each pending wait holds a reference to it. Sinks and handlers must be set before
 * launch(), since they are used afterwards without a lock. Callers that wait sleep on the State's
 * condition variable.
 */
#include "platform/ChildProcess.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/post.hpp>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/EventLoop.hpp"
#include "platform/detail/AsioQueue.hpp"

extern char** environ;

namespace tunelark::platform {

namespace {

// The process machinery: one serial queue on its own thread that reads every child's pipes
// and reaps every child. Made on first use and kept for the life of the process.
EventQueue& machinery() {
  // Initialisation of local statics is thread-safe, so concurrent first callers still get one
  // queue and one thread.
  static EventQueue queue("tunelark.children");
  static const bool started = [] {
    queue.startThread();
    return true;
  }();
  (void)started;
  return queue;
}

std::string errorText(int error) {
  std::array<char, 256> buffer{};
  // GNU strerror_r: gives the text, in `buffer` or in static storage.
  return strerror_r(error, buffer.data(), buffer.size());
}

// Follows the shell's convention: exit code 3 gives 3, and death by SIGKILL (9) gives 137.
int statusOf(int raw) {
  if (WIFEXITED(raw)) return WEXITSTATUS(raw);
  if (WIFSIGNALED(raw)) return 128 + WTERMSIG(raw);
  return -1;
}

// Has no destructor, so each failure path calls close() itself. Closed ends go back to -1, which
// makes a second call harmless.
struct Pipe {
  int read = -1;
  int write = -1;
  void close() {
    if (read >= 0) ::close(read);
    if (write >= 0) ::close(write);
    read = write = -1;
  }
};

}  // namespace

// Shared by the ChildProcess object and the work queued for it, so it stays alive until the last
// of them lets go.
struct ChildProcess::State {
  std::string executable;
  std::vector<std::string> arguments;
  Sink out = Sink::inherit;
  Sink err = Sink::inherit;
  ChunkHandler onOutput;
  ChunkHandler onError;
  TerminationHandler onExit;
  pid_t pid = -1;

  // Touched on the machinery's thread only, after launch.
  std::optional<asio::posix::stream_descriptor> outPipe;
  std::optional<asio::posix::stream_descriptor> errPipe;
  std::optional<asio::posix::stream_descriptor> exitWatch;

  std::mutex mutex;
  std::condition_variable changed;
  bool exited = false;  // guarded by mutex
  int status = -1;      // guarded by mutex
  // Counts read ends that have not yet reached their end; waitUntilDone() needs it at zero.
  int openPipes = 0;    // guarded by mutex
};

namespace {

using StatePtr = std::shared_ptr<ChildProcess::State>;

// Runs after the handler's closing call, so a waiter that sees zero knows that no more output
// follows.
void pipeClosed(const StatePtr& state) {
  const std::lock_guard hold(state->mutex);
  --state->openPipes;
  state->changed.notify_all();
}

// The captured references point into the State, which the captured pointer keeps alive. Each wait
// fires once, so the function arms itself again.
void awaitChunks(const StatePtr& state, std::optional<asio::posix::stream_descriptor>& pipe,
                 ChunkHandler& handler) {
  pipe->async_wait(
      asio::posix::stream_descriptor::wait_read, [state, &pipe, &handler](std::error_code) {
        // One buffer serves every pipe: the machinery has one thread.
        static std::array<char, 65536> buffer;
        // At most 16 reads of 64 KiB, 1 MiB in all, before the thread turns to other work, so one
        // busy child cannot starve the rest.
        for (int round = 0; round < 16; ++round) {
          const ssize_t got = ::read(pipe->native_handle(), buffer.data(), buffer.size());
          if (got > 0) {
            // The view is valid during this call only, since the next read overwrites the buffer.
            if (handler) handler(std::string_view(buffer.data(), static_cast<std::size_t>(got)));
            continue;
          }
          if (got < 0 && errno == EINTR) continue;
          // Drained for now; leaving the loop arms the next wait.
          if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
          // End of file, or an error that ends the stream the same way.
          if (handler) handler({});
          // The empty chunk above told the handler of the end. Dropping it releases what it
          // captured.
          handler = nullptr;
          pipe.reset();
          pipeClosed(state);
          return;
        }
        awaitChunks(state, pipe, handler);
      });
}

// The exit handler must not wait for its own child: exited is set only after it returns, so the
// wait would never end.
void finishExit(const StatePtr& state, int status) {
  if (state->onExit) state->onExit(status);
  // Drops whatever the handler holds.
  state->onExit = nullptr;
  // Waiters wake only after the handler has returned.
  const std::lock_guard hold(state->mutex);
  state->exited = true;
  state->status = status;
  state->changed.notify_all();
}

// A signal that interrupts the wait leads to another try; any other failure gives -1.
int reap(pid_t pid) {
  int raw = 0;
  for (;;) {
    const pid_t got = ::waitpid(pid, &raw, 0);
    if (got == pid) return statusOf(raw);
    if (got < 0 && errno == EINTR) continue;
    return -1;
  }
}

void watchExit(const StatePtr& state, int pidfd) {
  if (pidfd < 0) {
    // Without pidfd_open (an old kernel, a sandbox) a waiting thread reaps the child.
    auto& queue = machinery();
    // The result is posted back to the queue, so the exit handler runs on the same thread as with
    // a pidfd.
    std::thread([state, &queue] {
      const int status = reap(state->pid);
      asio::post(queue.impl().context, [state, status] { finishExit(state, status); });
    }).detach();
    return;
  }
  state->exitWatch.emplace(machinery().impl().context, pidfd);
  // A pidfd becomes readable when its process ends, so the waitpid() in reap() does not hold up
  // the queue here.
  state->exitWatch->async_wait(asio::posix::stream_descriptor::wait_read, [state](std::error_code) {
    state->exitWatch.reset();
    finishExit(state, reap(state->pid));
  });
}

}  // namespace

ChildProcess::ChildProcess(std::string executable, std::vector<std::string> arguments)
    : state_(std::make_shared<State>()) {
  state_->executable = std::move(executable);
  state_->arguments = std::move(arguments);
}

// Neither ends the child nor waits for it. Pending waits keep the State, so the handlers still
// run.
ChildProcess::~ChildProcess() = default;
ChildProcess::ChildProcess(ChildProcess&&) noexcept = default;
ChildProcess& ChildProcess::operator=(ChildProcess&&) noexcept = default;

const std::string& ChildProcess::executable() const {
  return state_->executable;
}
const std::vector<std::string>& ChildProcess::arguments() const {
  return state_->arguments;
}
void ChildProcess::setStandardOutput(Sink sink) {
  // Sink::output means "wherever standard output goes", which says nothing for standard output
  // itself, so it falls back to inheriting.
  state_->out = sink == Sink::output ? Sink::inherit : sink;
}
void ChildProcess::setStandardError(Sink sink) {
  state_->err = sink;
}
void ChildProcess::setOutputHandler(ChunkHandler handler) {
  state_->onOutput = std::move(handler);
}
void ChildProcess::setErrorHandler(ChunkHandler handler) {
  state_->onError = std::move(handler);
}
void ChildProcess::setTerminationHandler(TerminationHandler handler) {
  state_->onExit = std::move(handler);
}
bool ChildProcess::launched() const {
  return state_->pid > 0;
}
pid_t ChildProcess::pid() const {
  return state_->pid;
}

// On failure `why` holds the reason and pid stays unset, so a child that never started can be
// launched again. A second launch after success is refused.
bool ChildProcess::launch(std::string& why) {
  auto& state = *state_;
  if (state.pid > 0) {
    why = errorText(EBUSY);
    return false;
  }
  // Pipes first: when no descriptor is left, nothing else has been touched.
  Pipe out, err;
  if ((state.out == Sink::pipe && ::pipe2(&out.read, O_CLOEXEC) != 0) ||
      (state.err == Sink::pipe && ::pipe2(&err.read, O_CLOEXEC) != 0)) {
    // Read before the closes, which may change errno. One pipe may already exist when the other
    // fails.
    why = errorText(errno);
    out.close();
    err.close();
    return false;
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (state.out == Sink::pipe) posix_spawn_file_actions_adddup2(&actions, out.write, 1);
  if (state.out == Sink::nullDevice) {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  }
  if (state.err == Sink::pipe) posix_spawn_file_actions_adddup2(&actions, err.write, 2);
  if (state.err == Sink::nullDevice) {
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  }
  // File actions run in the order added. This one copies descriptor 1 after its own redirection,
  // so errors follow the output to its pipe or null device.
  if (state.err == Sink::output) posix_spawn_file_actions_adddup2(&actions, 1, 2);
  // The child gets standard input, output and error, and none of the program's other
  // descriptors, whether or not they were opened close-on-exec.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);

  // The pointers lead into the State's own strings. The executable's path serves as argument zero,
  // and the list must end in a null pointer.
  std::vector<char*> argv;
  argv.reserve(state.arguments.size() + 2);
  argv.push_back(state.executable.data());
  for (auto& argument : state.arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);

  pid_t pid = -1;
  const int failed =
      ::posix_spawn(&pid, state.executable.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // While the parent held a write end, its reads would never see end of file and waitUntilDone()
  // would hang.
  if (out.write >= 0) ::close(out.write);
  if (err.write >= 0) ::close(err.write);
  out.write = err.write = -1;
  if (failed != 0) {
    why = errorText(failed);
    out.close();
    err.close();
    return false;
  }
  {
    const std::lock_guard hold(state.mutex);
    state.pid = pid;
    // Set before the work is posted, so the count is in place before the first pipe can close.
    state.openPipes = (out.read >= 0 ? 1 : 0) + (err.read >= 0 ? 1 : 0);
  }
  // Called directly: the C library's declaration of pidfd_open lacks C linkage here.
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (pidfd >= 0) ::fcntl(pidfd, F_SETFD, FD_CLOEXEC);

  // Hands the descriptors to the queue thread. A child that has already ended is no special case:
  // its output waits in the pipe and its pidfd is readable.
  asio::post(machinery().impl().context,
             [state = state_, outRead = out.read, errRead = err.read, pidfd] {
               auto& context = machinery().impl().context;
               if (outRead >= 0) {
                 state->outPipe.emplace(context, outRead);
                 // Without this, the read after the last available chunk would block the thread
                 // for every child.
                 state->outPipe->non_blocking(true);
                 awaitChunks(state, state->outPipe, state->onOutput);
               }
               if (errRead >= 0) {
                 state->errPipe.emplace(context, errRead);
                 state->errPipe->non_blocking(true);
                 awaitChunks(state, state->errPipe, state->onError);
               }
               watchExit(state, pidfd);
             });
  return true;
}

// Returns once the exit handler has finished, though output may still be arriving. Before a
// successful launch() nothing would ever wake it.
int ChildProcess::waitUntilExit() {
  std::unique_lock hold(state_->mutex);
  state_->changed.wait(hold, [&] { return state_->exited; });
  return state_->status;
}

// Also waits for the pipes, so a grandchild that inherited a write end can hold this up after the
// child is gone.
int ChildProcess::waitUntilDone() {
  std::unique_lock hold(state_->mutex);
  state_->changed.wait(hold, [&] { return state_->exited && state_->openPipes == 0; });
  return state_->status;
}

bool runAndCapture(const std::string& executable, const std::vector<std::string>& arguments,
                   Captured& result, std::string& why) {
  return runAndCapture(ChildProcess(executable, arguments), result, why);
}

// Replaces the caller's sinks and output handler, and merges errors into the output. If launch
// fails, result is left as it was.
bool runAndCapture(ChildProcess child, Captured& result, std::string& why) {
  auto output = std::make_shared<std::string>();
  child.setStandardOutput(Sink::pipe);
  child.setStandardError(Sink::output);
  // The text is shared because the handler runs on the queue thread. The closing empty chunk
  // appends nothing.
  child.setOutputHandler([output](std::string_view chunk) { output->append(chunk); });
  if (!child.launch(why)) return false;
  result.status = child.waitUntilDone();
  // waitUntilDone() ordered every handler call before this point.
  result.output = std::move(*output);
  return true;
}

}  // namespace tunelark::platform
