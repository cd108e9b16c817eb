// Round trips of "read" and "pos" requests through real pipes: watch mode beside a minimal
// echo program that answers with lines of the same size (the floor that pipes allow).
//
// usage: request-round-trip HELPER ECHO_PEER [COUNT]
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/ProcStatus.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// A child process with pipes on its standard input and output. The object owns both: the
// constructor starts the child, the destructor ends and reaps it.
class Peer {
 public:
  explicit Peer(const std::vector<std::string>& argv, char** env = environ) {
    int in[2], out[2];
    // These descriptors close on exec, but the copies that dup2 makes at 0 and 1 don't inherit the
    // flag. So the child holds no spare write end of its own input, which would hide end of file
    // from it.
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    if (posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), env) != 0) {
      throw std::runtime_error("cannot start " + argv[0]);
    }
    posix_spawn_file_actions_destroy(&actions);
    // With the child's ends closed here, reading out_ gives end of file once the child is gone,
    // instead of waiting until the poll times out.
    close(in[0]);
    close(out[1]);
    in_ = in[1];
    out_ = out[0];
  }
  ~Peer() {
    // Closing first gives a child that reads its input an end of file; SIGTERM follows at once for
    // one that doesn't stop by itself, and waitpid blocks until it has ended.
    close(in_);
    close(out_);
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  pid_t pid() const { return pid_; }
  void send(const std::string& line) {
    // A partial write counts as failure; the requests are a few bytes, which a pipe takes whole.
    if (write(in_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
      throw std::runtime_error("write");
    }
  }
  // The next line that starts with `prefix`; other lines are passed over.
  std::string lineStartingWith(const std::string& prefix) {
    for (;;) {
      std::size_t at;
      // Buffered lines come first, since one read may bring several: once "R" is returned, its "E"
      // may already be waiting here with no more bytes to come.
      while ((at = buffer_.find('\n')) != std::string::npos) {
        std::string line = buffer_.substr(0, at);
        buffer_.erase(0, at + 1);
        if (line.starts_with(prefix)) return line;
      }
      pollfd p{out_, POLLIN, 0};
      // Ten seconds for each wait, not for the whole call: lines that are passed over start it
      // again.
      if (poll(&p, 1, 10000) <= 0) throw std::runtime_error("no answer");
      char chunk[65536];
      const ssize_t n = read(out_, chunk, sizeof chunk);
      if (n <= 0) throw std::runtime_error("peer ended");
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }

 private:
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1;
  std::string buffer_;
};

struct Figures {
  double median, p99;
};

// Sends one request at a time and waits for its last line before the next, so requests don't queue
// up. `count` must be at least 1.
Figures measure(Peer& peer, const std::string& request, const std::string& endPrefix, int count) {
  std::vector<double> micros;
  micros.reserve(count);
  for (int i = 0; i < count; ++i) {
    const auto start = Clock::now();
    peer.send(request);
    peer.lineStartingWith(endPrefix);
    micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  std::sort(micros.begin(), micros.end());
  // For 10000 round trips these are indexes 5000 and 9900 of the sorted times; for 1 both are 0.
  return {micros[micros.size() / 2], micros[micros.size() * 99 / 100]};
}

using tunelark::bench::statusLine;

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s HELPER ECHO_PEER [COUNT]\n", argv[0]);
    return 2;
  }
  const int count = argc > 3 ? std::stoi(argv[3]) : 10000;

  // A private copy of the helper with a fake adapter beside it that reports one song and
  // then stays quiet until the helper has gone, so "read" answers with a whole record.
  const fs::path folder =
      fs::temp_directory_path() / ("tunelark-bench-" + std::to_string(getpid()));
  fs::create_directories(folder / "run");
  fs::permissions(folder / "run", fs::perms::owner_all, fs::perm_options::replace);
  fs::copy_file(argv[1], folder / "tunelark-helper", fs::copy_options::overwrite_existing);
  std::ofstream(folder / "libMediaRemoteAdapter.dylib") << "not a library\n";
  std::ofstream(folder / "mediaremote-adapter.pl")
      << "use Time::HiRes qw(sleep);\n$| = 1;\nmy $parent = getppid();\nprint "
         "qq({\"type\":\"data\",\"payload\":{\"bundleIdentifier\":\"bench\","
         "\"title\":\"A Song\",\"artist\":\"An Artist\",\"album\":\"An Album\",\"playing\":true,"
         "\"durationMicros\":180000000,\"elapsedTimeMicros\":1000000,"
         "\"timestampEpochMicros\":1}}\\n);\nsleep 0.2 while getppid() == $parent;\n";

  std::string readAnswer, posAnswer;
  Figures helperRead{}, helperPos{};
  std::string memory;
  {
    // Its own runtime folder, and no display: nothing of the machine's is touched.
    std::vector<std::string> envText;
    for (char** entry = environ; *entry != nullptr; ++entry) {
      const std::string text(*entry);
      // The inherited entry has to go: with two XDG_RUNTIME_DIR entries, a lookup could find the
      // old one first.
      if (!text.starts_with("DISPLAY=") && !text.starts_with("XDG_RUNTIME_DIR=")) {
        envText.push_back(text);
      }
    }
    envText.push_back("XDG_RUNTIME_DIR=" + (folder / "run").string());
    std::vector<char*> env;
    // Pointers are taken after the last push_back, because growing envText could move the strings
    // and leave them dangling.
    for (auto& text : envText) env.push_back(text.data());
    env.push_back(nullptr);
    Peer helper({(folder / "tunelark-helper").string(), "watch"}, env.data());
    helper.lineStartingWith("N");  // the song is known
    helper.send("read\n");
    // One statement each: the order of the two reads must not be left to the compiler.
    readAnswer = helper.lineStartingWith("R") + "\n";
    readAnswer += helper.lineStartingWith("E") + "\n";
    // The literal is split because a hex escape takes in every hex digit that follows: joined up,
    // the "be" of "bench" would become part of it.
    helper.send(
        "pos\x1f"
        "bench\n");
    posAnswer = helper.lineStartingWith("P") + "\n";
    // "E" is the last line of the answer, so passing over the "R" line before it is part of the
    // measured time.
    helperRead = measure(helper, "read\n", "E", count);
    helperPos = measure(helper,
                        "pos\x1f"
                        "bench\n",
                        "P", count);
    // Read while the helper still runs; its /proc entry goes when the block ends.
    memory = statusLine(helper.pid(), "VmHWM") + ", " + statusLine(helper.pid(), "VmRSS");
  }
  Figures echoRead{}, echoPos{};
  {
    // Started after the helper has been reaped, so the two don't compete for the processor. It
    // replays the helper's recorded answers, which keeps the sizes equal.
    Peer echo({argv[2], readAnswer, posAnswer});
    echoRead = measure(echo, "read\n", "E", count);
    echoPos = measure(echo,
                      "pos\x1f"
                      "bench\n",
                      "P", count);
  }
  fs::remove_all(folder);

  std::printf("%d round trips each, microseconds\n", count);
  std::printf("%-6s %14s %14s %14s %14s %8s\n", "", "helper median", "helper p99", "echo median",
              "echo p99", "ratio");
  std::printf("%-6s %14.1f %14.1f %14.1f %14.1f %8.2f\n", "read", helperRead.median, helperRead.p99,
              echoRead.median, echoRead.p99, helperRead.median / echoRead.median);
  std::printf("%-6s %14.1f %14.1f %14.1f %14.1f %8.2f\n", "pos", helperPos.median, helperPos.p99,
              echoPos.median, echoPos.p99, helperPos.median / echoPos.median);
  std::printf("watch mode memory after the run: %s\n", memory.c_str());
  return 0;
}
