// Watch mode under floods from the adapter and on standard input, run as its parent runs
// it: memory stays bounded, requests keep being answered, and what follows the flood gets
// through. Release builds only: a sanitizer's own memory would hide the figures.
#include <gtest/gtest.h>

#include <fstream>
#include <random>

#include "base/Base64.hpp"
#include "support/HelperCopy.hpp"

namespace tunelark {
namespace {

using namespace std::chrono_literals;
using test::Child;
using test::fields;
using test::HelperCopy;
using Clock = std::chrono::steady_clock;

const std::string kSep = "\x1f";
constexpr std::size_t kMiB = std::size_t{1} << 20;

std::string songLine(const std::string& title, const std::string& extra = "") {
  return R"(out {"type":"data","payload":{"bundleIdentifier":"org.example.player","title":")" +
         title + R"(","playing":false)" + extra + "}}";
}

// A figure of /proc/<pid>/status in MiB, such as "VmHWM" (the peak resident memory).
std::size_t statusMiB(pid_t pid, const std::string& key) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with(key + ":")) return std::stoul(line.substr(key.size() + 1)) / 1024;
  }
  ADD_FAILURE() << "no " << key << " for " << pid;
  return 0;
}

class WatchFloodTest : public testing::Test {
 protected:
  Child& started(const std::vector<std::string>& instructions) {
    helper_.play(instructions);
    child_ = std::make_unique<Child>(helper_.command({"watch"}), helper_.environment());
    EXPECT_EQ(child_->readLines(2, 5s), (std::vector<std::string>{"H" + kSep + "0.1.0", "F"}));
    return *child_;
  }

  // Sends "read" every 50 ms until a record line that is neither "R" nor "E" has come
  // `count` times or `limit` passed; gives those lines and the longest wait for an answer.
  std::pair<std::vector<std::string>, Clock::duration> readWhileWaiting(
      std::size_t count, std::chrono::seconds limit) {
    std::vector<std::string> others;
    Clock::duration longest{};
    const auto deadline = Clock::now() + limit;
    while (others.size() < count && Clock::now() < deadline) {
      const auto asked = Clock::now();
      child_->write("read\n");
      for (;;) {
        const auto lines = child_->readLines(1, 10s);
        if (lines.empty()) {
          ADD_FAILURE() << "no answer to read within 10 s";
          return {others, longest};
        }
        if (lines[0] == "E") break;
        if (!lines[0].starts_with("R" + kSep)) others.push_back(lines[0]);
      }
      longest = std::max(longest, Clock::now() - asked);
      std::this_thread::sleep_for(50ms);
    }
    return {others, longest};
  }

  HelperCopy helper_;
  std::unique_ptr<Child> child_;
};

// 100 MiB without a line feed: dropped with one note, the next line applies, memory stays
// far below the line's size and requests are answered all along.
TEST_F(WatchFloodTest, AdapterLineBeyondTheLimitIsDroppedWithANote) {
  auto& child = started({songLine("Before"), "fill " + std::to_string(100 * kMiB), "out ",
                         songLine("After"), "hold"});
  const auto [others, longest] = readWhileWaiting(3, 120s);
  ASSERT_EQ(others.size(), 3U);
  EXPECT_EQ(fields(others[0])[4], "Before");
  EXPECT_EQ(others[1],
            "L" + kSep + "the now-playing adapter sent a line longer than 64 MiB; it was dropped");
  EXPECT_EQ(fields(others[2])[0], "N");
  EXPECT_EQ(fields(others[2])[4], "After");
  EXPECT_LT(longest, 2s) << "a request waited behind the flood";
  EXPECT_LT(statusMiB(child.pid(), "VmHWM"), 200U);
}

// A line just within the limit, carrying a 45 MiB image: applied without holding up the
// requests, and the memory of its parsing goes once it is applied.
TEST_F(WatchFloodTest, LargestArtworkLineDoesNotHoldUpRequests) {
  std::string image(45 * kMiB, '\0');
  std::mt19937_64 random(7);
  for (auto& byte : image) byte = static_cast<char>(random());
  std::vector<std::string> instructions{songLine("Before"), "sleep 0.5"};
  instructions.push_back(songLine("After", R"(,"artworkData":")" + encodeBase64(image) + "\""));
  instructions.push_back("hold");
  image = std::string();
  auto& child = started(instructions);
  const auto [others, longest] = readWhileWaiting(2, 120s);
  ASSERT_EQ(others.size(), 2U);
  ASSERT_EQ(fields(others[1]).size(), 9U);
  EXPECT_EQ(fields(others[1])[4], "After");
  EXPECT_TRUE(fields(others[1])[7].starts_with("file://")) << fields(others[1])[7];
  EXPECT_LT(longest, 1s) << "a request waited behind the artwork";
  // The state keeps the 60 MiB text; nothing more of the line's parsing stays.
  EXPECT_LT(statusMiB(child.pid(), "VmRSS"), 150U);
}

// A request line beyond its limit is dropped unanswered, the requests after it are
// answered, and memory stays far below the line's size.
TEST_F(WatchFloodTest, RequestLineBeyondTheLimitIsDropped) {
  auto& child = started({"hold"});
  const std::string flood = "read" + kSep + std::string(8 * kMiB, 'x');
  for (int i = 0; i < 8; ++i) child.write(flood);
  child.write("\nread\npos" + kSep + "marker\n");
  EXPECT_EQ(child.readLines(2, 10s),
            (std::vector<std::string>{"E", "P" + kSep + "marker" + kSep + kSep}));
  EXPECT_LT(statusMiB(child.pid(), "VmHWM"), 32U);
}

}  // namespace
}  // namespace tunelark
