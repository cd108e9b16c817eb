// Running the built executable (or any program) from a test and reading what it wrote.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tunelark::test {

inline const std::filesystem::path kHelper = TUNELARK_HELPER_PATH;
inline const std::filesystem::path kBuildDir = TUNELARK_BUILD_DIR;
inline const std::filesystem::path kSourceDir = TUNELARK_SOURCE_DIR;

struct Finished {
  int status = -1;  // exit status, or 128 + signal number
  std::string out;
  std::string err;
};

// Extra environment settings for a child: a value replaces, std::nullopt removes.
using Environment = std::map<std::string, std::optional<std::string>>;

// Runs `argv` to the end with `input` on standard input, collecting both outputs. A child
// still running after `limit` (and 10 s more) is killed and gives status -1.
Finished runToEnd(const std::vector<std::string>& argv, const std::string& input = {},
                  const Environment& env = {},
                  std::chrono::seconds limit = std::chrono::seconds(30));

// A child with pipes on standard input, output and error, killed and reaped when dropped.
class Child {
 public:
  explicit Child(const std::vector<std::string>& argv, const Environment& env = {});
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }
  void write(const std::string& bytes);
  void closeInput();
  void closeOutput();  // closes our reading end of its standard output
  // Reads standard output until `count` lines have arrived (or the time runs out); gives
  // the lines without their line feeds.
  std::vector<std::string> readLines(std::size_t count, std::chrono::milliseconds limit);
  // Reads exactly `size` bytes of standard output, or fewer when the time runs out.
  std::string readBytes(std::size_t size, std::chrono::milliseconds limit);
  // Everything on standard error so far, without waiting.
  std::string drainErr();
  // Waits for the exit; std::nullopt when it did not end in time.
  std::optional<int> wait(std::chrono::milliseconds limit);
  void signal(int number);

 private:
  bool fill(std::string& into, int fd, std::chrono::steady_clock::time_point deadline);
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1, err_ = -1;
  std::string outBuffer_, errBuffer_;
  std::optional<int> status_;
};

// A service program in the background: standard input from /dev/null, both outputs
// appended to `log` (a pipe nobody reads would stall a chatty daemon). Killed (SIGKILL) and
// reaped when dropped.
class Daemon {
 public:
  // Throws std::runtime_error when the program cannot be started.
  Daemon(const std::vector<std::string>& argv, const Environment& env,
         const std::filesystem::path& log);
  ~Daemon() { kill(); }
  Daemon(const Daemon&) = delete;
  Daemon& operator=(const Daemon&) = delete;

  pid_t pid() const { return pid_; }
  // False once it has ended; reaps it then.
  bool running();
  // SIGKILL, then reaps it; a second call does nothing.
  void kill();

 private:
  pid_t pid_ = -1;
};

// The live processes whose parent is `parent` (read from /proc).
std::vector<pid_t> childrenOf(pid_t parent);

// Splits a record line at the unit separator.
std::vector<std::string> fields(const std::string& line);

// A fresh empty folder, removed with everything in it when dropped.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// True when running under CI (the variable CI is set): services that cannot be started
// then fail a test instead of skipping it.
bool onCi();

}  // namespace tunelark::test
