/*
 * Runs real programs through ChildProcess and checks what a caller can count on: output chunks,
 * exit status, time limits, launch errors and clean-up. Tests set sinks, handlers and limits on
 * the object, launch it and then wait; runAndCapture covers that path in one call and hands back
 * status and output. Handlers can run on another thread, so what a running handler shares with its
 * test is guarded by a mutex, an atomic or a promise. Some tests alter process-wide state, such as
 * the signal mask or the descriptor limit, and restore it before they judge the run.
 */
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include "platform/system/ChildProcess.hpp"

namespace tunelark::platform {
namespace {

using namespace std::chrono_literals;

// Counts the names in /proc/self/fd, one for each open descriptor, leaving out "." and "..". The
// open listing adds one: with 0, 1 and 2 in use the loop finds four and the result is three.
std::size_t openDescriptors() {
  std::size_t count = 0;
  DIR* dir = ::opendir("/proc/self/fd");
  while (const dirent* entry = ::readdir(dir)) count += entry->d_name[0] != '.';
  ::closedir(dir);
  return count - 1;  // the listing's own
}

// Processes whose parent is this one, zombies included.
std::size_t children() {
  std::size_t count = 0;
  const auto self = std::to_string(::getpid());
  DIR* dir = ::opendir("/proc");
  while (const dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
    // A process may vanish between the listing and this open; the stream then yields no line and
    // the entry is not counted.
    std::ifstream status(std::string("/proc/") + entry->d_name + "/status");
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("PPid:", 0) == 0) {
        // The search starts at 5, just past "PPid:". The rest of the line is compared whole, so
        // parent 12 does not match 123.
        count += line.substr(line.find_first_not_of(" \t", 5)) == self;
        break;
      }
    }
  }
  ::closedir(dir);
  return count;
}

// Every chunk a pipe handler saw, and the order of the calls.
struct Seen {
  // Guards the members below. Tests take it as well before they read them, since add() may run on
  // another thread.
  std::mutex mutex;
  std::string out, err;
  // Holds end marks only, so a run with two pipes leaves two entries however many chunks arrive.
  std::vector<std::string> events;
  void add(std::string& to, const char* name, std::string_view chunk) {
    const std::lock_guard hold(mutex);
    // An empty chunk means that the stream has ended.
    if (chunk.empty()) {
      events.push_back(std::string(name) + " end");
    } else {
      to.append(chunk);
    }
  }
};

TEST(ChildProcess, PipesDeliverEveryChunkInOrderThenEnd) {
  // $|=1 makes Perl flush after each print, which gives many small writes. The lines add up to
  // 208894 bytes, more than the 65536 a Linux pipe holds by default, so the child can finish only
  // while its output is being read.
  ChildProcess child(
      "/usr/bin/perl",
      {"-e", "$|=1; print \"line $_\\n\" for 1..20000; print STDERR \"oops\"; exit 3"});
  // The handlers share ownership, so the record outlives an early return from a failed ASSERT.
  auto seen = std::make_shared<Seen>();
  child.setStandardOutput(Sink::pipe);
  child.setStandardError(Sink::pipe);
  child.setOutputHandler([seen](std::string_view c) { seen->add(seen->out, "out", c); });
  child.setErrorHandler([seen](std::string_view c) { seen->add(seen->err, "err", c); });
  std::atomic<int> exits{0};
  // Adds 1 for the expected status and 100 for another, so a total of 1 proves a single call with
  // status 3.
  child.setTerminationHandler([&exits](int status) { exits += status == 3 ? 1 : 100; });
  std::string why;
  ASSERT_TRUE(child.launch(why)) << why;
  EXPECT_GT(child.pid(), 0);
  // The checks below need waitUntilDone to return only after both end marks and the termination
  // handler's call.
  EXPECT_EQ(child.waitUntilDone(), 3);
  std::string expected;
  for (int i = 1; i <= 20000; ++i) expected += "line " + std::to_string(i) + "\n";
  const std::lock_guard hold(seen->mutex);
  EXPECT_EQ(seen->out, expected);
  EXPECT_EQ(seen->err, "oops");
  EXPECT_EQ(seen->events.size(), 2u);
  EXPECT_EQ(exits.load(), 1);
}

TEST(ChildProcess, LaunchFailureGivesTheSystemText) {
  ChildProcess child("/nonexistent/program", {});
  bool called = false;
  child.setOutputHandler([&](std::string_view) { called = true; });
  child.setTerminationHandler([&](int) { called = true; });
  child.setStandardOutput(Sink::pipe);
  std::string why;
  EXPECT_FALSE(child.launch(why));
  EXPECT_EQ(why, "No such file or directory");
  EXPECT_FALSE(child.launched());
  // Leaves time for a stray call to show up. A failed launch must call neither handler, not even
  // with an end mark.
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(called);
}

struct ExitCase {
  const char* name;
  std::string script;
  int status;
};

class ExitStatus : public ::testing::TestWithParam<ExitCase> {};

TEST_P(ExitStatus, IsTheCodeOrSignalPlus128) {
  ChildProcess child("/bin/sh", {"-c", GetParam().script});
  std::string why;
  ASSERT_TRUE(child.launch(why));
  EXPECT_EQ(child.waitUntilExit(), GetParam().status);
}

// $$ is the shell's own process id, so the last script kills the shell itself and gives 137, while
// a normal exit gives its code unchanged.
INSTANTIATE_TEST_SUITE_P(Ends, ExitStatus,
                         ::testing::Values(ExitCase{"Zero", "exit 0", 0},
                                           ExitCase{"Seven", "exit 7", 7},
                                           ExitCase{"Killed", "kill -9 $$", 128 + 9}),
                         [](const auto& info) { return info.param.name; });

TEST(ChildProcess, CaptureTakesBothStreamsOnOnePipe) {
  Captured result;
  std::string why;
  ASSERT_TRUE(
      runAndCapture("/bin/sh", {"-c", "echo out; echo err >&2; echo more; exit 5"}, result, why));
  EXPECT_EQ(result.status, 5);
  // The order across the two streams holds because both write to the same pipe; with separate
  // pipes it would be lost.
  EXPECT_EQ(result.output, "out\nerr\nmore\n");
  // A configured child: its own stream settings give way to the one pipe.
  ChildProcess configured("/bin/sh", {"-c", "echo a; echo b >&2"});
  configured.setStandardOutput(Sink::nullDevice);
  configured.setStandardError(Sink::nullDevice);
  // The result object is used again, so the check on its output also shows that old text is
  // replaced and not added to.
  ASSERT_TRUE(runAndCapture(std::move(configured), result, why));
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.output, "a\nb\n");
  EXPECT_FALSE(runAndCapture("/nonexistent", {}, result, why));
  EXPECT_EQ(why, "No such file or directory");
}

TEST(ChildProcess, ChildGetsOnlyTheThreeStandardDescriptors) {
  int leaky[2];
  ASSERT_EQ(::pipe(leaky), 0);  // not close-on-exec
  Captured result;
  std::string why;
  // ls prints its own descriptors. Both ends of leaky are open in the parent and would survive an
  // exec, so they would appear as extra numbers if the launch let them through.
  ASSERT_TRUE(runAndCapture("/bin/ls", {"/proc/self/fd"}, result, why));
  ::close(leaky[0]);
  ::close(leaky[1]);
  // 3 is the listing's own folder descriptor.
  EXPECT_EQ(result.output, "0\n1\n2\n3\n");
}

// The program ignores SIGPIPE and its threads may block signals; its children do neither,
// and never read its standard input.
TEST(ChildProcess, ChildStartsWithDefaultSignalsAndNoInput) {
  const auto oldPipe = std::signal(SIGPIPE, SIG_IGN);
  sigset_t blocked, old;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGUSR1);
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &blocked, &old), 0);
  // Our standard input holds a request.
  int input[2];
  ASSERT_EQ(::pipe(input), 0);
  // A child that inherited this input would find five bytes to read.
  ASSERT_EQ(::write(input[1], "read\n", 5), 5);
  const int savedInput = ::dup(0);
  ::dup2(input[0], 0);
  Captured result;
  std::string why;
  // The outcome is stored and not asserted at once: a failed ASSERT returns, which would leave
  // standard input, the signal mask and SIGPIPE changed for later tests. wc -c prints how many
  // bytes it could read, so an empty input gives 0.
  const bool ran = runAndCapture(
      "/bin/sh", {"-c", "grep -E '^Sig(Ign|Blk)' /proc/self/status; wc -c"}, result, why);
  ::dup2(savedInput, 0);
  for (const int fd : {savedInput, input[0], input[1]}) ::close(fd);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  std::signal(SIGPIPE, oldPipe);
  ASSERT_TRUE(ran) << why;
  unsigned long long ignored = 1, mask = 1;
  int bytes = -1;
  // A space in the format matches any run of white space, line breaks included, so one call reads
  // all three lines. The kernel lists SigBlk before SigIgn, and the format relies on that order.
  ASSERT_EQ(
      std::sscanf(result.output.c_str(), "SigBlk: %llx SigIgn: %llx %d", &mask, &ignored, &bytes),
      3)
      << result.output;
  // Bit n-1 stands for signal n: an ignored SIGPIPE, number 13, would show up as 0x1000. The mask
  // 0x7fffffff used below covers signals 1 to 31.
  EXPECT_EQ(mask, 0U);
  // Signals 32 and 33 belong to the C library, which keeps them ignored across a spawn.
  EXPECT_EQ(ignored & 0x7fffffffULL, 0U) << std::hex << ignored;
  EXPECT_EQ(bytes, 0) << "standard input was not empty";
}

TEST(ChildProcess, TimeLimitKillsAndClosesThePipes) {
  // The grandchild keeps the pipe open after the child is killed.
  ChildProcess child("/bin/sh", {"-c", "echo started; sleep 5 & sleep 5"});
  child.setTimeLimit(300ms);
  Captured result;
  std::string why;
  const auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(runAndCapture(std::move(child), result, why)) << why;
  // Both sleeps last five seconds, and the one in the background holds the pipe's write end.
  // Finishing in under three shows that reading stopped at the limit and did not wait for end of
  // file.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
  EXPECT_TRUE(result.timedOut);
  EXPECT_EQ(result.status, 128 + SIGKILL);
  EXPECT_EQ(result.output, "started\n");
  // A child that ends in time is left alone.
  ChildProcess quick("/bin/sh", {"-c", "exit 3"});
  quick.setTimeLimit(5s);
  ASSERT_TRUE(runAndCapture(std::move(quick), result, why)) << why;
  // The flag was true after the first run, so this also shows that a new run resets it.
  EXPECT_FALSE(result.timedOut);
  EXPECT_EQ(result.status, 3);
}

TEST(ChildProcess, FailureForWantOfDescriptorsMayPass) {
#if defined(__SANITIZE_ADDRESS__)
  // UndefinedBehaviorSanitizer checks each new object through a pipe of its own, which
  // the exhausted limit refuses: it would report every object as invalid.
  GTEST_SKIP() << "needs free descriptors under the address and undefined-behaviour sanitizers";
#endif
  ChildProcess child("/bin/true", {});
  // The pipe makes the launch need new descriptors, which the lowered limit then refuses.
  child.setStandardOutput(Sink::pipe);
  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
  // dup returns the lowest free number, and closing it frees that number again. The limit is one
  // above the highest number allowed: if 5 is the lowest free, a limit of 5 permits only 0 to 4,
  // all of them taken.
  int lowestFree = ::dup(0);
  ::close(lowestFree);
  rlimit tight = old;
  tight.rlim_cur = static_cast<rlim_t>(lowestFree);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
  std::string why;
  // The limit is restored before the checks, so that they and the next launch have descriptors to
  // work with.
  const bool launched = child.launch(why);
  ::setrlimit(RLIMIT_NOFILE, &old);
  EXPECT_FALSE(launched);
  EXPECT_EQ(why, "Too many open files");
  EXPECT_TRUE(child.failureMayPass());
  ChildProcess missing("/nonexistent/program", {});
  EXPECT_FALSE(missing.launch(why));
  // A missing program will be just as missing on the next try, unlike a shortage of descriptors.
  EXPECT_FALSE(missing.failureMayPass());
}

// With one pipe's worth of descriptors left, the child starts but no pidfd can be opened: its
// exit is still seen, and its time limit still holds.
TEST(ChildProcess, ExitSeenWithoutAPidfd) {
  // The machinery's own descriptors exist before the limit is tightened.
  Captured warm;
  std::string warmWhy;
  ASSERT_TRUE(runAndCapture("/bin/true", {}, warm, warmWhy)) << warmWhy;
  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
  // Room for one pipe and no more.
  const auto tight = [&] {
    // Both copies are held at once, or the second dup would return the first number again. If 7
    // and 9 are the lowest free numbers the limit becomes 10, which leaves exactly those two.
    const int first = ::dup(0), second = ::dup(0);
    ::close(first);
    ::close(second);
    rlimit limit = old;
    limit.rlim_cur = static_cast<rlim_t>(std::max(first, second) + 1);
    return limit;
  };
  ChildProcess quick("/bin/sh", {"-c", "echo done; exit 6"});
  auto seen = std::make_shared<Seen>();
  quick.setStandardOutput(Sink::pipe);
  quick.setOutputHandler([seen](std::string_view c) { seen->add(seen->out, "out", c); });
  ChildProcess hanging("/bin/sleep", {"30"});
  hanging.setTimeLimit(200ms);
  hanging.setStandardOutput(Sink::pipe);
  std::string why, whyToo;
  const rlimit forQuick = tight();
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &forQuick), 0);
  const bool launched = quick.launch(why);
  ::setrlimit(RLIMIT_NOFILE, &old);
  ASSERT_TRUE(launched) << why;
  // Worked out afresh, since the first child's pipe may still hold a descriptor and the earlier
  // limit would then leave too little room.
  const rlimit forHanging = tight();
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &forHanging), 0);
  const bool launchedToo = hanging.launch(whyToo);
  ::setrlimit(RLIMIT_NOFILE, &old);
  ASSERT_TRUE(launchedToo) << whyToo;
  EXPECT_EQ(quick.waitUntilDone(), 6);
  EXPECT_EQ(hanging.waitUntilDone(), 128 + SIGKILL);
  EXPECT_TRUE(hanging.timedOut());
  const std::lock_guard hold(seen->mutex);
  EXPECT_EQ(seen->out, "done\n");
}

TEST(ChildProcess, NullDeviceAndInheritedStreams) {
  Captured result;
  std::string why;
  // The inner child writes to a null output and an error stream inherited from the outer
  // one, which is the capture pipe.
  ASSERT_TRUE(
      runAndCapture("/bin/sh", {"-c", "echo visible >&2; echo hidden >/dev/null"}, result, why));
  EXPECT_EQ(result.output, "visible\n");
  ChildProcess quiet("/bin/echo", {"hidden"});
  // With no pipe and no handler there is no stream end to wait for, yet waitUntilDone must still
  // return.
  quiet.setStandardOutput(Sink::nullDevice);
  ASSERT_TRUE(quiet.launch(why));
  EXPECT_EQ(quiet.waitUntilDone(), 0);
}

TEST(ChildProcess, ForgottenRunsLeaveNoZombieAndNoDescriptor) {
  {
    // The machinery's own descriptors exist before the count starts.
    ChildProcess first("/bin/true", {});
    std::string why;
    ASSERT_TRUE(first.launch(why));
    first.waitUntilExit();
  }
  const auto before = openDescriptors();
  // Each object is dropped at the end of its round, perhaps while its child still runs, so reaping
  // cannot depend on the object being alive.
  for (int i = 0; i < 1000; ++i) {
    ChildProcess child("/bin/true", {});
    child.setStandardOutput(Sink::nullDevice);
    std::string why;
    ASSERT_TRUE(child.launch(why)) << why;
  }
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  // Clean-up goes on in the background, so both counts are polled. The loop may also end at the
  // deadline, which is why they are checked again afterwards.
  while ((children() > 0 || openDescriptors() != before) &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
  }
  // Counts every child of this process, so one left behind by an earlier test would fail here too.
  EXPECT_EQ(children(), 0u);
  EXPECT_EQ(openDescriptors(), before);
}

TEST(ChildProcess, HandlersOfADroppedObjectStillRunAndTheChildIsReaped) {
  std::promise<int> ended;
  auto result = ended.get_future();
  {
    // The sleep keeps the child running past the end of this block, so its exit comes after the
    // object is gone.
    ChildProcess child("/bin/sh", {"-c", "sleep 0.1; exit 4"});
    child.setTerminationHandler([&ended](int status) { ended.set_value(status); });
    std::string why;
    ASSERT_TRUE(child.launch(why));
  }
  // The bounded wait turns a handler that is not called into a failure; get() alone would hang.
  ASSERT_EQ(result.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(result.get(), 4);
}

}  // namespace
}  // namespace tunelark::platform
