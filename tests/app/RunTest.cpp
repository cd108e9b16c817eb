// The built executable, run as its parent runs it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/StartUp.hpp"
#include "support/Run.hpp"

extern char** environ;

namespace tunelark {
namespace {

using test::kHelper;

struct RunCase {
  const char* name;
  std::vector<std::string> words;
  int status;
  std::string out;
  std::string err;
};

class CommandLineTest : public testing::TestWithParam<RunCase> {};

TEST_P(CommandLineTest, StatusAndOutputs) {
  std::vector<std::string> argv{kHelper.string()};
  argv.insert(argv.end(), GetParam().words.begin(), GetParam().words.end());
  const auto run = test::runToEnd(argv);
  EXPECT_EQ(run.status, GetParam().status);
  EXPECT_EQ(run.out, GetParam().out);
  EXPECT_EQ(run.err, GetParam().err);
}

const std::string kUsageText(kUsage);

// Only the first word chooses, in exact case: version ignores the words after it, while VERSION
// gets the usage text on standard error and status 2.
INSTANTIATE_TEST_SUITE_P(
    Cases, CommandLineTest,
    testing::Values(
        RunCase{"no_arguments", {}, 2, "", kUsageText},
        RunCase{"empty_word", {""}, 2, "", kUsageText},
        RunCase{"unknown_word", {"bogus"}, 2, "", kUsageText},
        RunCase{"upper_case_version", {"VERSION"}, 2, "", kUsageText},
        RunCase{"mixed_case_watch", {"Watch"}, 2, "", kUsageText},
        RunCase{"version", {"version"}, 0, "0.1.0\n", ""},
        RunCase{"version_with_more_words", {"version", "--pid", "3", "x"}, 0, "0.1.0\n", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// Runs `argv` with standard output on a pipe whose reader has already gone.
int runWithClosedReader(const std::vector<std::string>& argv, std::string& err) {
  int out[2], errPipe[2];
  // Close-on-exec keeps the pipes' own descriptors out of the helper; the copies made by dup2
  // below lack the flag and stay open as 1 and 2. A result of -1 means the run never started, and
  // no exit status can equal it.
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0) return -1;
  // Closed before the helper starts, so even its first write finds no reader.
  close(out[0]);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  // While this process holds a write end, the read loop below never gets its end of file.
  close(errPipe[1]);
  if (rc != 0) return -1;
  char chunk[4096];
  ssize_t n;
  while ((n = read(errPipe[0], chunk, sizeof chunk)) > 0) err.append(chunk, n);
  close(errPipe[0]);
  int raw = 0;
  // Waiting comes after reading, since a child blocked on a full pipe would never end.
  waitpid(pid, &raw, 0);
  // A death by signal becomes 128 plus its number: SIGPIPE, 13, gives 141, which the test below
  // can tell from the 0 it expects.
  return WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
}

TEST(ClosedOutputTest, VersionToAGoneReaderEndsWithStatusZeroQuietly) {
  std::string err;
  EXPECT_EQ(runWithClosedReader({kHelper.string(), "version"}, err), 0);
  EXPECT_EQ(err, "");
}

TEST(CoverFolderTest, CreatedUnderThePrivateRuntimeFolderByEveryRun) {
  test::TempFolder runtime;
  ASSERT_EQ(chmod(runtime.path().c_str(), 0700), 0);
  const test::Environment env{{"XDG_RUNTIME_DIR", runtime.path().string()}};
  const auto covers = runtime.path() / "Tunelark" / "covers";
  for (const char* mode : {"version", "nonsense"}) {
    SCOPED_TRACE(mode);
    // The status is left out here because it differs by mode, 0 for version and 2 for an unknown
    // word. The second run meets the folder the first one made and has to leave it in place.
    test::runToEnd({kHelper.string(), mode}, {}, env);
    EXPECT_TRUE(std::filesystem::is_directory(covers));
  }
}

TEST(CoverFolderTest, OpenRuntimeFolderIsNotWrittenInto) {
  test::TempFolder runtime;
  // Writable by everyone, unlike the 0700 above. The helper has to pass such a folder over and
  // still end with status 0.
  ASSERT_EQ(chmod(runtime.path().c_str(), 0777), 0);
  const test::Environment env{{"XDG_RUNTIME_DIR", runtime.path().string()}};
  const auto run = test::runToEnd({kHelper.string(), "version"}, {}, env);
  EXPECT_EQ(run.status, 0);
  EXPECT_FALSE(std::filesystem::exists(runtime.path() / "Tunelark"));
}

}  // namespace
}  // namespace tunelark
