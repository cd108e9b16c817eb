// The follower applies lines on the process machinery's thread while another thread reads
// and asks for the position; run under ThreadSanitizer.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "FakeAdapter.hpp"

namespace tunelark::test {
namespace {

TEST(Concurrency, ReadersSeeOnlyWholeLines) {
  NowPlayingSetting setting;
  constexpr int kLines = 300;
  std::vector<std::string> script;
  for (int i = 0; i < kLines; ++i) {
    const auto n = std::to_string(i);
    // Replacing and merging lines alternate; title and album always change together.
    script.push_back("out " +
                     dataLine(R"({"bundleIdentifier":"p","title":"t)" + n + R"(","album":"a)" + n +
                                  R"(","elapsedTimeMicros":)" + n + "}",
                              i % 2 == 1));
  }
  script.push_back("hold");
  setting.adapter.script(script);

  std::atomic<bool> done{false};
  std::atomic<int> reads{0};
  std::thread reader([&] {
    while (!done) {
      for (const auto& record : setting.nowPlaying->read()) {
        const auto parts = fields(record);
        ASSERT_EQ(parts.size(), 8u);
        EXPECT_EQ(parts[3].substr(1), parts[4].substr(1)) << record;
      }
      const auto at = setting.nowPlaying->position("p");
      if (!at.micros.empty()) {
        EXPECT_GE(std::stoll(at.micros), 0);
      }
      ++reads;
    }
  });
  setting.start();
  const auto sent = setting.waitForRecords("N", kLines, 20s);
  done = true;
  reader.join();
  ASSERT_EQ(sent.size(), static_cast<std::size_t>(kLines));
  EXPECT_EQ(sent.back()[3], std::string("t").append(std::to_string(kLines - 1)));
  EXPECT_GT(reads.load(), 0);
  EXPECT_EQ(setting.nowPlaying->position("p").micros, std::to_string(kLines - 1));
}

}  // namespace
}  // namespace tunelark::test
