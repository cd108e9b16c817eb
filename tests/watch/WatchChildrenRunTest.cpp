// The adapter runs of watch mode, seen from outside: a copy of the built executable with the
// fake adapter beside it, its processes and descriptors read from /proc.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <set>
#include <thread>

#include "support/HelperCopy.hpp"

namespace tunelark {
namespace {

using namespace std::chrono_literals;
using test::Child;
using test::HelperCopy;
using Clock = std::chrono::steady_clock;

const std::string kSep = "\x1f";
const std::string kPlayer = "org.example.player";

std::string songLine(const std::string& title) {
  return R"(out {"type":"data","payload":{"bundleIdentifier":")" + kPlayer + R"(","title":")" +
         title + R"("}})";
}

std::string control(const std::string& command) {
  return "ctl" + kSep + kPlayer + kSep + command + "\n";
}

std::set<int> descriptorsOf(pid_t pid) {
  std::set<int> found;
  DIR* dir = ::opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
  if (dir == nullptr) return found;
  while (const dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] != '.') found.insert(std::stoi(entry->d_name));
  }
  ::closedir(dir);
  return found;
}

// Children of `parent` that have ended and wait to be reaped.
std::size_t zombiesOf(pid_t parent) {
  std::size_t count = 0;
  DIR* proc = ::opendir("/proc");
  while (const dirent* entry = ::readdir(proc)) {
    const std::string name = entry->d_name;
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat("/proc/" + name + "/stat");
    const std::string text((std::istreambuf_iterator<char>(stat)), {});
    const auto close = text.rfind(')');
    if (close == std::string::npos || close + 2 > text.size()) continue;
    std::istringstream rest(text.substr(close + 2));
    std::string state;
    pid_t ppid = 0;
    count += rest >> state >> ppid && ppid == parent && state == "Z";
  }
  ::closedir(proc);
  return count;
}

template <typename Condition>
bool waitFor(Condition condition, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  while (!condition()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

class WatchChildrenTest : public testing::Test {
 protected:
  // Watch mode writes nothing for people: a sanitizer's report would show here.
  void TearDown() override {
    if (child_) {
      EXPECT_EQ(child_->drainErr(), "");
    }
  }
  // Watch mode with the stream run playing `instructions` and each "send" run `sends`.
  Child& start(const std::vector<std::string>& instructions,
               const std::vector<std::string>& sends = {}) {
    helper_.play(instructions);
    std::ofstream file(helper_.library().string() + ".send", std::ios::trunc);
    for (const auto& line : sends) file << line << '\n';
    file.close();
    child_ = std::make_unique<Child>(helper_.command({"watch"}), helper_.environment());
    return *child_;
  }
  // Reads lines until one starts with `start`.
  bool readUntil(const std::string& start, std::chrono::milliseconds limit = 5s) {
    const auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
      for (const auto& got : child_->readLines(1, 100ms)) {
        if (got.starts_with(start)) return true;
      }
    }
    return false;
  }
  std::size_t sendCount() const {
    std::size_t count = 0;
    for (const auto& call : helper_.calls()) count += call.size() > 2 && call[2] == "send";
    return count;
  }
  std::string logged(const std::string& suffix) const {
    std::ifstream file(helper_.library().string() + suffix);
    return std::string((std::istreambuf_iterator<char>(file)), {});
  }

  HelperCopy helper_;
  std::unique_ptr<Child> child_;
};

TEST_F(WatchChildrenTest, HangingSendRunsAreBoundedAndEnded) {
  auto& child = start({songLine("A Song"), "hold"}, {"hold"});
  ASSERT_TRUE(readUntil("N" + kSep + kPlayer)) << "no song";
  const auto baseline = descriptorsOf(child.pid()).size();
  ASSERT_EQ(test::childrenOf(child.pid()).size(), 1U);
  for (int i = 0; i < 20; ++i) child.write(control("play-pause"));
  const auto sent = Clock::now();
  ASSERT_TRUE(waitFor([&] { return sendCount() >= 8; }, 4s));
  std::this_thread::sleep_for(500ms);
  const auto peakChildren = test::childrenOf(child.pid()).size();
  const auto peakDescriptors = descriptorsOf(child.pid()).size();
  EXPECT_EQ(sendCount(), 8U) << "requests beyond 8 running sends are dropped";
  EXPECT_LE(peakChildren, 1U + 8U);
  EXPECT_LE(peakDescriptors, baseline + 8U);
  // Each hanging run is ended 5 s after it started.
  const bool ended = waitFor(
      [&] {
        return test::childrenOf(child.pid()).size() == 1 && zombiesOf(child.pid()) == 0 &&
               descriptorsOf(child.pid()).size() == baseline;
      },
      8s);
  const auto took = std::chrono::duration<double>(Clock::now() - sent).count();
  EXPECT_TRUE(ended) << "still " << test::childrenOf(child.pid()).size() << " children and "
                     << descriptorsOf(child.pid()).size() << " descriptors";
  EXPECT_LT(took, 7.0);
  std::cout << "descriptors " << baseline << " -> peak " << peakDescriptors << ", children 1 -> "
            << peakChildren << ", back to baseline after " << took << " s\n";
  // With the runs gone, control works again.
  child.write(control("next"));
  EXPECT_TRUE(waitFor([&] { return sendCount() == 9; }, 5s));
}

TEST_F(WatchChildrenTest, EndedSendRunsAreReapedWhileNobodyReadsTheOutput) {
  // More records than the output pipe holds: the helper blocks writing them.
  std::vector<std::string> songs;
  for (int i = 0; i < 3000; ++i) songs.push_back(songLine("Song " + std::to_string(i)));
  songs.push_back("hold");
  auto& child = start(songs);
  ASSERT_TRUE(waitFor([&] { return !helper_.calls().empty(); }, 5s));
  std::this_thread::sleep_for(1500ms);
  for (int i = 0; i < 5; ++i) child.write(control("next"));
  ASSERT_TRUE(waitFor([&] { return sendCount() == 5; }, 5s));
  // Each run ends right after it logged itself, so the last may still be running when its
  // line is counted: wait until every run has both ended and been reaped.
  EXPECT_TRUE(waitFor(
      [&] { return zombiesOf(child.pid()) == 0 && test::childrenOf(child.pid()).size() == 1; }, 3s))
      << zombiesOf(child.pid()) << " ended runs not reaped, "
      << test::childrenOf(child.pid()).size() << " children";
}

TEST_F(WatchChildrenTest, AdapterStartsWithDefaultSignalsAndNoInput) {
  auto& child = start({"signals", "stdin", songLine("A Song"), "hold"});
  // The requests go out once the adapter reads its input, whatever that input is.
  ASSERT_TRUE(waitFor([&] { return !logged(".signals").empty(); }, 5s));
  ASSERT_TRUE(
      waitFor([&] { return std::filesystem::exists(helper_.library().string() + ".stdin"); }, 5s));
  for (int i = 0; i < 3; ++i) child.write("read\n");
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(readUntil("E")) << "request " << i << " unanswered";
  EXPECT_EQ(logged(".stdin"), "") << "the adapter read the helper's requests";
  // SIGPIPE is the one signal the helper ignores; perl ignores SIGFPE of its own accord.
  unsigned long long ignored = 0, blocked = 0;
  ASSERT_EQ(std::sscanf(logged(".signals").c_str(), "SigIgn=%llx SigBlk=%llx", &ignored, &blocked),
            2);
  EXPECT_EQ(ignored & (1ULL << (SIGPIPE - 1)), 0U) << std::hex << ignored;
  EXPECT_EQ(blocked, 0U) << std::hex << blocked;
}

TEST_F(WatchChildrenTest, LaunchWithoutDescriptorsIsRetriedThreeSecondsLater) {
  auto& child = start({"exit 0"});
  ASSERT_TRUE(waitFor([&] { return helper_.calls().size() == 1; }, 5s));
  ASSERT_TRUE(waitFor([&] { return test::childrenOf(child.pid()).empty(); }, 5s));
  std::this_thread::sleep_for(200ms);
  // No descriptor left: the lowest free number becomes the limit.
  const auto open = descriptorsOf(child.pid());
  rlim_t lowestFree = 0;
  while (open.contains(static_cast<int>(lowestFree))) ++lowestFree;
  rlimit old{};
  rlimit tight{lowestFree, lowestFree};
  ASSERT_EQ(::prlimit(child.pid(), RLIMIT_NOFILE, nullptr, &old), 0);
  tight.rlim_max = old.rlim_max;
  ASSERT_EQ(::prlimit(child.pid(), RLIMIT_NOFILE, &tight, nullptr), 0);
  ASSERT_TRUE(
      readUntil("L" + kSep + "the now-playing adapter would not start: Too many open files", 6s));
  const double failed =
      std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  ASSERT_EQ(::prlimit(child.pid(), RLIMIT_NOFILE, &old, nullptr), 0);
  ASSERT_TRUE(waitFor([&] { return helper_.calls().size() >= 2; }, 8s)) << "never tried again";
  std::ifstream log(helper_.library().string() + ".calls");
  std::string first, second;
  std::getline(log, first);
  std::getline(log, second);
  const double retried = std::stod(second);
  // 3 s after the failure, which the note announced; perl's start under load comes on top.
  EXPECT_GT(retried - failed, 2.0);
  EXPECT_LT(retried - failed, 6.0);
}

}  // namespace
}  // namespace tunelark
