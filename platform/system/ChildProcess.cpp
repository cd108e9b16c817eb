#include "platform/system/ChildProcess.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>

#include "platform/system/detail/ChildState.hpp"

extern char** environ;

namespace tunelark::platform {

namespace {

using Clock = std::chrono::steady_clock;

std::string errorText(int error) {
  std::array<char, 256> buffer{};
  // GNU strerror_r: gives the text, in `buffer` or in static storage.
  return strerror_r(error, buffer.data(), buffer.size());
}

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

ChildProcess::ChildProcess(std::string executable, std::vector<std::string> arguments)
    : state_(std::make_shared<State>()) {
  state_->executable = std::move(executable);
  state_->arguments = std::move(arguments);
}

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
void ChildProcess::setTimeLimit(std::chrono::milliseconds limit) {
  state_->limit = limit;
}
bool ChildProcess::launched() const {
  return state_->pid > 0;
}
pid_t ChildProcess::pid() const {
  return state_->pid;
}
bool ChildProcess::failureMayPass() const {
  const int error = state_->launchError;
  return error == EMFILE || error == ENFILE || error == EAGAIN || error == ENOMEM;
}

bool ChildProcess::launch(std::string& why) {
  auto& state = *state_;
  if (state.pid > 0) {
    why = errorText(EBUSY);
    return false;
  }
  const auto failed = [&](int error) {
    state.launchError = error;
    why = errorText(error);
    return false;
  };
  // The machinery first: a child that nobody could reap must not start.
  if (const int error = detail::machineryError(); error != 0) return failed(error);
  // Pipes next: when no descriptor is left, nothing else has been touched.
  Pipe out, err;
  if ((state.out == Sink::pipe && ::pipe2(&out.read, O_CLOEXEC) != 0) ||
      (state.err == Sink::pipe && ::pipe2(&err.read, O_CLOEXEC) != 0)) {
    const int error = errno;
    out.close();
    err.close();
    return failed(error);
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (state.out == Sink::pipe) posix_spawn_file_actions_adddup2(&actions, out.write, 1);
  if (state.err == Sink::pipe) posix_spawn_file_actions_adddup2(&actions, err.write, 2);
  // The child gets standard input, output and error, and none of the program's other
  // descriptors, whether or not they were opened close-on-exec. Closing them first leaves
  // the opens below room even when the program has no descriptor to spare.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  // Standard input is the program's own channel to its parent: a child never reads it.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (state.out == Sink::nullDevice) {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  }
  if (state.err == Sink::nullDevice) {
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  }
  if (state.err == Sink::output) posix_spawn_file_actions_adddup2(&actions, 1, 2);

  // The program ignores SIGPIPE and its threads may block signals; a child starts as any
  // program expects to.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  std::vector<char*> argv;
  argv.reserve(state.arguments.size() + 2);
  argv.push_back(state.executable.data());
  for (auto& argument : state.arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);

  pid_t pid = -1;
  const int spawnError =
      ::posix_spawn(&pid, state.executable.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (out.write >= 0) ::close(out.write);
  if (err.write >= 0) ::close(err.write);
  out.write = err.write = -1;
  if (spawnError != 0) {
    out.close();
    err.close();
    return failed(spawnError);
  }
  const auto deadline = Clock::now() + state.limit.value_or(std::chrono::milliseconds(0));
  {
    const std::lock_guard hold(state.mutex);
    state.pid = pid;
    state.openPipes = (out.read >= 0 ? 1 : 0) + (err.read >= 0 ? 1 : 0);
  }
  // Called directly: the C library's declaration of pidfd_open lacks C linkage here.
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (pidfd >= 0) ::fcntl(pidfd, F_SETFD, FD_CLOEXEC);

  detail::serveChild(state_, out.read, err.read, pidfd, deadline);
  return true;
}

int ChildProcess::waitUntilExit() {
  std::unique_lock hold(state_->mutex);
  state_->changed.wait(hold, [&] { return state_->exited; });
  return state_->status;
}

int ChildProcess::waitUntilDone() {
  std::unique_lock hold(state_->mutex);
  state_->changed.wait(hold, [&] { return state_->exited && state_->openPipes == 0; });
  return state_->status;
}

bool ChildProcess::timedOut() const {
  const std::lock_guard hold(state_->mutex);
  return state_->timedOut;
}

bool runAndCapture(const std::string& executable, const std::vector<std::string>& arguments,
                   Captured& result, std::string& why) {
  return runAndCapture(ChildProcess(executable, arguments), result, why);
}

bool CapturedRun::launch(ChildProcess child, std::string& why) {
  auto output = std::make_shared<std::string>();
  child.setStandardOutput(Sink::pipe);
  child.setStandardError(Sink::output);
  child.setOutputHandler([output](std::string_view chunk) { output->append(chunk); });
  if (!child.launch(why)) return false;
  child_.emplace(std::move(child));
  output_ = std::move(output);
  return true;
}

Captured CapturedRun::finish() {
  Captured result;
  result.status = child_->waitUntilDone();
  result.timedOut = child_->timedOut();
  // waitUntilDone() ordered every handler call before this point.
  result.output = std::move(*output_);
  return result;
}

bool runAndCapture(ChildProcess child, Captured& result, std::string& why) {
  CapturedRun run;
  if (!run.launch(std::move(child), why)) return false;
  result = run.finish();
  return true;
}

}  // namespace tunelark::platform
