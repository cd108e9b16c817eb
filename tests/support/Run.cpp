/*
 * Starts programs with posix_spawnp and collects their output and exit status. Child talks over
 * three pipes: its readers pull through fill into buffers that persist between calls, so bytes one
 * reader leaves are there for the next. Daemon sends its output to a log instead and needs no
 * reading. Both may signal a pid only until it is reaped, which status_ records in Child and a
 * pid_ of -1 in Daemon. runToEnd ties the steps together: write, close the input, read to the end,
 * then wait.
 */
#include "support/Run.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

#include "base/Fields.hpp"
#include "base/FullWrite.hpp"

extern char** environ;

namespace tunelark::test {

namespace {

// Folds a waitpid status into one number as shells do: exit 3 gives 3, death by SIGKILL (9) gives
// 137.
int decodeStatus(int raw) {
  if (WIFEXITED(raw)) return WEXITSTATUS(raw);
  if (WIFSIGNALED(raw)) return 128 + WTERMSIG(raw);
  return -1;
}

// Inherited entries named in `changes` are left out first, so a replaced name is not listed twice
// and a std::nullopt name is gone altogether.
std::vector<std::string> mergedEnvironment(const Environment& changes) {
  std::vector<std::string> result;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string text(*entry);
    const auto name = text.substr(0, text.find('='));
    if (changes.count(name) == 0) result.push_back(text);
  }
  for (const auto& [name, value] : changes) {
    if (value) result.push_back(name + "=" + *value);
  }
  return result;
}

}  // namespace

Child::Child(const std::vector<std::string>& argv, const Environment& env) {
  int in[2], out[2], err[2];
  // Close-on-exec keeps the original pipe ends out of the child, which would never see the end of
  // its input while holding a copy of in[1]. The dup2 copies at 0, 1 and 2 lack the flag and
  // survive.
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  // An ignored SIGPIPE would survive exec, so it is reset here; writing to an output we closed
  // then ends a child that does not handle the signal itself.
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);

  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  auto envText = mergedEnvironment(env);
  std::vector<char*> envp;
  for (auto& e : envText) envp.push_back(e.data());
  envp.push_back(nullptr);

  const int rc = posix_spawnp(&pid_, args[0], &actions, &attributes, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  // With our copies of the child's ends gone, reading reaches end of file once the last process
  // holding the other end closes it or exits.
  close(in[0]);
  close(out[1]);
  close(err[1]);
  in_ = in[1];
  out_ = out[0];
  err_ = err[0];
  if (rc != 0) {
    pid_ = -1;
    throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(rc));
  }
}

Child::~Child() {
  // A set status_ means the child was already reaped, and its pid may belong to another process by
  // now.
  if (pid_ > 0 && !status_) {
    kill(pid_, SIGKILL);
    int raw = 0;
    waitpid(pid_, &raw, 0);
  }
  for (int fd : {in_, out_, err_}) {
    if (fd >= 0) close(fd);
  }
}

void Child::write(const std::string& bytes) {
  if (!writeEverything(in_, bytes)) throw std::runtime_error("write to child failed");
}

void Child::closeInput() {
  if (in_ >= 0) close(in_);
  in_ = -1;
}

void Child::closeOutput() {
  if (out_ >= 0) close(out_);
  out_ = -1;
}

// Appends one chunk of at most 64 KiB; a closed fd, a timeout, end of file and an error all give
// false. The cast to milliseconds truncates towards zero, so a deadline 0.3 ms in the past gives 0
// and still polls once without waiting, which drainErr relies on.
bool Child::fill(std::string& into, int fd, std::chrono::steady_clock::time_point deadline) {
  if (fd < 0) return false;
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  if (left.count() < 0) return false;
  pollfd p{fd, POLLIN, 0};
  if (poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
  char chunk[65536];
  const ssize_t n = read(fd, chunk, sizeof chunk);
  if (n <= 0) return false;
  into.append(chunk, static_cast<std::size_t>(n));
  return true;
}

// With `count` 1 and "a\nb" buffered, this gives "a" and keeps "b" for the next call; an
// unfinished last line is not returned.
std::vector<std::string> Child::readLines(std::size_t count, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::vector<std::string> lines;
  for (;;) {
    std::size_t at;
    while (lines.size() < count && (at = outBuffer_.find('\n')) != std::string::npos) {
      lines.push_back(outBuffer_.substr(0, at));
      outBuffer_.erase(0, at + 1);
    }
    if (lines.size() >= count) return lines;
    if (!fill(outBuffer_, out_, deadline)) return lines;
  }
}

std::string Child::readBytes(std::size_t size, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (outBuffer_.size() < size && fill(outBuffer_, out_, deadline)) {
  }
  const auto take = std::min(size, outBuffer_.size());
  std::string result = outBuffer_.substr(0, take);
  outBuffer_.erase(0, take);
  return result;
}

std::string Child::drainErr() {
  while (fill(errBuffer_, err_, std::chrono::steady_clock::now())) {
  }
  std::string result;
  result.swap(errBuffer_);
  return result;
}

// The status is kept because waitpid can report an exit only once. The child is checked at least
// once, even with a limit of zero.
std::optional<int> Child::wait(std::chrono::milliseconds limit) {
  if (status_) return status_;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int raw = 0;
    const pid_t done = waitpid(pid_, &raw, WNOHANG);
    if (done == pid_) {
      status_ = decodeStatus(raw);
      return status_;
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    usleep(2000);
  }
}

void Child::signal(int number) {
  if (pid_ > 0 && !status_) kill(pid_, number);
}

Daemon::Daemon(const std::vector<std::string>& argv, const Environment& env,
               const std::filesystem::path& log) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  // Must come after the open of descriptor 1, so that both outputs share the one open log.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  auto envText = mergedEnvironment(env);
  std::vector<char*> envp;
  for (auto& e : envText) envp.push_back(e.data());
  envp.push_back(nullptr);
  const int rc = posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    pid_ = -1;
    throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(rc));
  }
}

bool Daemon::running() {
  if (pid_ <= 0) return false;
  int raw = 0;
  if (waitpid(pid_, &raw, WNOHANG) != pid_) return true;
  // Forgetting the reaped pid keeps a later kill() from hitting a process that reuses it.
  pid_ = -1;
  return false;
}

void Daemon::kill() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  int raw = 0;
  waitpid(pid_, &raw, 0);
  pid_ = -1;
}

Finished runToEnd(const std::vector<std::string>& argv, const std::string& input,
                  const Environment& env, std::chrono::seconds limit) {
  Child child(argv, env);
  if (!input.empty()) child.write(input);
  child.closeInput();
  Finished result;
  result.out = child.readBytes(SIZE_MAX, limit);
  result.err = child.drainErr();
  result.status = child.wait(std::chrono::seconds(10)).value_or(-1);
  // Picks up what reached standard error between the first drain and the exit.
  result.err += child.drainErr();
  return result;
}

std::vector<std::string> fields(const std::string& line) {
  const auto parts = splitFields(line, "\x1f");
  return {parts.begin(), parts.end()};
}

std::vector<pid_t> childrenOf(pid_t parent) {
  std::vector<pid_t> found;
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return found;
  while (const dirent* entry = readdir(proc)) {
    const std::string name = entry->d_name;
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    // A process that ended since it was listed gives empty text and is skipped below.
    std::ifstream stat("/proc/" + name + "/stat");
    const std::string text((std::istreambuf_iterator<char>(stat)), {});
    // The command name is in parentheses and may hold anything; state and ppid follow it.
    const auto close = text.rfind(')');
    if (close == std::string::npos || close + 2 > text.size()) continue;
    // For "12 (a) b) S 7" the rest is "S 7": state S, parent 7.
    std::istringstream rest(text.substr(close + 2));
    std::string state;
    pid_t ppid = 0;
    if (rest >> state >> ppid && ppid == parent && state != "Z") found.push_back(std::stoi(name));
  }
  closedir(proc);
  return found;
}

TempFolder::TempFolder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "tunelark-test-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  // mkdtemp has replaced the X's in place, so `pattern` now holds the real path.
  path_ = pattern;
}

TempFolder::~TempFolder() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

bool onCi() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && ci[0] != '\0';
}

}  // namespace tunelark::test
