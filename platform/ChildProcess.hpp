// Child processes: an executable with an argument vector, standard output and error each a
// pipe, the null device or inherited, standard input always inherited.
//
// Pipe chunks and the exit are served on one background thread of the process machinery
// ("tunelark.children"): the handlers of one child run there, one call at a time, in order.
// Every launched child is reaped by that machinery, whether or not anyone keeps its
// ChildProcess object or waits for it; a child is never killed.
#pragma once

#include <sys/types.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tunelark::platform {

// Where one standard stream of a child goes.
enum class Sink {
  inherit,     // the program's own
  nullDevice,  // /dev/null
  pipe,        // a pipe read by the machinery and handed to the stream's handler
  output,      // standard error only: the same pipe or file as standard output
};

// One call per chunk read from a pipe, in order; an empty chunk means end of file and is
// the last call. Runs on the machinery's thread; the chunk's bytes are valid only during
// the call.
using ChunkHandler = std::function<void(std::string_view chunk)>;
// Called once, on the machinery's thread, after the child was reaped, with its exit
// status (the exit code, or 128 + the signal number).
using TerminationHandler = std::function<void(int status)>;

class ChildProcess {
 public:
  // Configures a child; nothing runs until launch(). `arguments` excludes argument 0,
  // which is set to `executable`.
  ChildProcess(std::string executable, std::vector<std::string> arguments);
  // Does not stop the child: a launched child runs on and is reaped by the machinery.
  ~ChildProcess();
  ChildProcess(ChildProcess&&) noexcept;
  ChildProcess& operator=(ChildProcess&&) noexcept;

  const std::string& executable() const;
  const std::vector<std::string>& arguments() const;

  // Configuration, before launch() only. Both streams start as `inherit`; a pipe without
  // a handler is read and its bytes dropped, so the child never blocks on it.
  void setStandardOutput(Sink sink);
  void setStandardError(Sink sink);
  void setOutputHandler(ChunkHandler handler);
  void setErrorHandler(ChunkHandler handler);
  void setTerminationHandler(TerminationHandler handler);

  // Starts the child (posix_spawn). False on failure, with the system's error text in
  // `why` (for instance "No such file or directory"); nothing runs then and no handler is
  // ever called. Call at most once, from any thread.
  bool launch(std::string& why);
  bool launched() const;
  pid_t pid() const;  // -1 before a successful launch

  // Blocks until the child has been reaped and its termination handler has returned, and
  // gives its exit status. Must not be called on the machinery's thread (from a handler).
  // Requires a successful launch().
  int waitUntilExit();
  // Blocks until the child has been reaped and every pipe of it has reached end of file,
  // with all handler calls done. Same rules as waitUntilExit().
  int waitUntilDone();

  struct State;

 private:
  std::shared_ptr<State> state_;
};

// What a child wrote on its one pipe for both standard output and error, and how it ended.
struct Captured {
  int status = -1;
  std::string output;
};

// Launches `child` with its standard output and error on one pipe (its own stream settings
// and output handler are replaced), and waits until it has ended and the pipe is drained.
// False with the system's error text in `why` when it cannot be started. For one-shot runs
// whose text is reported whole; blocks the calling thread, which must not be the
// machinery's.
bool runAndCapture(ChildProcess child, Captured& result, std::string& why);
// The same for `executable` with `arguments`.
bool runAndCapture(const std::string& executable, const std::vector<std::string>& arguments,
                   Captured& result, std::string& why);

}  // namespace tunelark::platform
