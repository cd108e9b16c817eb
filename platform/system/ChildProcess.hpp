// Child processes: an executable with an argument vector, standard input from the null
// device, standard output and error each a pipe, the null device or inherited. Children
// start with every signal at its default disposition and none blocked, whatever the
// program set for itself.
//
// Two background threads of the process machinery serve every child. Pipe chunks are read
// on "tunelark.children": the handlers of one child run there, one call at a time, in
// order. Exits are watched on "tunelark.reaper", which reaps every launched child, whether
// or not anyone keeps its ChildProcess object or waits for it, and runs the termination
// handlers; it never waits for a pipe handler, so a handler that blocks (on the program's
// standard output, say) delays no reaping. A child is killed only when its time limit runs
// out.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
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
// the last call. Runs on the pipe thread; the chunk's bytes are valid only during the call.
using ChunkHandler = std::function<void(std::string_view chunk)>;
// Called once, on the reaper thread, after the child was reaped, with its exit status (the
// exit code, or 128 + the signal number). Must not block: no output, no lock that an
// output writer holds.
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
  // A child still running `limit` after its launch is killed (SIGKILL) and reaped; what
  // its pipes hold then is still handed on, and they are closed, so that a descendant that
  // keeps them open holds nobody up. No limit unless set.
  void setTimeLimit(std::chrono::milliseconds limit);

  // Starts the child (posix_spawn). False on failure, with the system's error text in
  // `why` (for instance "No such file or directory"); nothing runs then and no handler is
  // ever called. Call at most once, from any thread.
  bool launch(std::string& why);
  bool launched() const;
  pid_t pid() const;  // -1 before a successful launch
  // After a failed launch(): true when it failed for want of descriptors, processes or
  // memory, which may pass, so that a later attempt can work.
  bool failureMayPass() const;

  // Blocks until the child has been reaped and its termination handler has returned, and
  // gives its exit status. Must not be called on a machinery thread (from a handler).
  // Requires a successful launch().
  int waitUntilExit();
  // Blocks until the child has been reaped and every pipe of it has reached end of file
  // (or was closed by the time limit), with all handler calls done. Same rules as
  // waitUntilExit().
  int waitUntilDone();
  // After waitUntilExit(): true when the time limit ended the child.
  bool timedOut() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

// What a child wrote on its one pipe for both standard output and error, and how it ended.
struct Captured {
  int status = -1;
  bool timedOut = false;  // its time limit ended it
  std::string output;
};

// A one-shot run whose text is reported whole, launched now and collected later, so that
// it can run while the caller does other work. Used from one thread, not a machinery one.
class CapturedRun {
 public:
  // Launches `child` with its standard output and error on one pipe (its own stream
  // settings and output handler are replaced; its time limit stays). False with the
  // system's error text in `why` when it cannot be started.
  bool launch(ChildProcess child, std::string& why);
  // Blocks until the child has ended and the pipe is drained. Requires a successful
  // launch(); call once.
  Captured finish();

 private:
  std::optional<ChildProcess> child_;
  std::shared_ptr<std::string> output_;
};

// launch() and finish() of a CapturedRun in one call; blocks the calling thread.
bool runAndCapture(ChildProcess child, Captured& result, std::string& why);
// The same for `executable` with `arguments`.
bool runAndCapture(const std::string& executable, const std::vector<std::string>& arguments,
                   Captured& result, std::string& why);

}  // namespace tunelark::platform
