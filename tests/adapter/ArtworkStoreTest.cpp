// The artwork store's worker thread, with a fetcher double; also run under ThreadSanitizer.
#include <gtest/gtest.h>

#include <thread>

#include "adapter/ArtworkStore.hpp"

namespace tunelark::adapter {
namespace {

using namespace std::string_literals;

// The s suffix keeps the zero bytes inside the literal; without it the string would end at the
// first one.
const std::string kPng = "\x89PNG\r\n\x1a\n\0\0\0\rIHDR"s;
const std::string kGif = "GIF89a\x01\0\x01\0"s;

// A fetcher double that counts and answers at once.
TEST(ArtworkStoreTest, FetchesHttpOnceOffTheCallerAndDeliversLater) {
  // The worker thread changes these counters while the test reads them, so they are atomic. They
  // are declared before the store so that they outlive its worker.
  std::atomic<int> fetches{0};
  std::atomic<int> arrivals{0};
  ArtworkStore store([&] { ++arrivals; },
                     [&](const std::string& url, const std::atomic<bool>&) {
                       ++fetches;
                       net::Fetched f;
                       // The ending of the URL decides the outcome, so one fetcher gives both a
                       // success and a failure.
                       f.ok = url.ends_with("good.gif");
                       f.body = f.ok ? kGif : "";
                       return f;
                     });
  const std::string good = "http://127.0.0.1:1/good.gif";
  const std::string bad = "https://127.0.0.1:1/bad.gif";
  EXPECT_FALSE(store.lookup(good).known);
  EXPECT_FALSE(store.lookup(good).known);
  EXPECT_FALSE(store.lookup(bad).known);
  // Three lookups but two URLs, so two are pending: asking again does not queue again. The count
  // holds even if the worker has already answered, because results are taken over only in
  // collect().
  EXPECT_EQ(store.pending(), 2u);
  // Waits at most 500 times 2 ms, about a second, for both arrivals.
  for (int i = 0; i < 500 && arrivals < 2; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_TRUE(store.collect());
  EXPECT_EQ(store.pending(), 0u);
  const auto got = store.lookup(good);
  EXPECT_TRUE(got.known);
  ASSERT_TRUE(got.artwork);
  EXPECT_EQ(got.artwork->mimeType, "image/gif");
  // A failure is remembered as known but without artwork, so a broken URL is not tried at each
  // lookup.
  const auto failed = store.lookup(bad);
  EXPECT_TRUE(failed.known);
  EXPECT_FALSE(failed.artwork);
  EXPECT_EQ(fetches, 2) << "each URL is fetched once, failures included";
}

TEST(ArtworkStoreTest, RemembersOnlyTheLatestUrls) {
  std::atomic<int> fetches{0};
  std::atomic<int> arrivals{0};
  ArtworkStore store([&] { ++arrivals; },
                     [&](const std::string&, const std::atomic<bool>&) {
                       ++fetches;
                       return net::Fetched{true, kPng, ""};
                     });
  const auto url = [](std::size_t i) { return "http://127.0.0.1:1/" + std::to_string(i); };
  // One URL more than the store remembers, so exactly one, number 0, has to be dropped.
  const int count = static_cast<int>(ArtworkStore::kRemembered) + 1;
  for (int i = 0; i < count; ++i) store.lookup(url(i));
  for (int i = 0; i < 1000 && arrivals < count; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  store.collect();
  EXPECT_TRUE(store.lookup(url(count - 1)).known);
  // URL 1 is the oldest that still fits. Finding it without a new fetch shows that no more than
  // one was dropped.
  EXPECT_TRUE(store.lookup(url(1)).known);
  EXPECT_EQ(fetches, count);
  // The oldest was forgotten and is fetched again.
  EXPECT_FALSE(store.lookup(url(0)).known);
  for (int i = 0; i < 1000 && fetches <= count; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_EQ(fetches, count + 1);
}

TEST(ArtworkStoreTest, DroppingTheStoreCancelsARunningFetch) {
  std::atomic<bool> started{false};
  const auto begin = std::chrono::steady_clock::now();
  {
    ArtworkStore store([] {},
                       [&](const std::string&, const std::atomic<bool>& cancel) {
                         // This fetch ends only when it is cancelled. The test waits for the flag
                         // before leaving the scope, so the store is dropped during a running
                         // fetch and not while the URL is still queued.
                         started = true;
                         while (!cancel) std::this_thread::sleep_for(std::chrono::milliseconds(1));
                         return net::Fetched{false, "", "cancelled"};
                       });
    store.lookup("http://127.0.0.1:1/slow.png");
    while (!started) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(5));
}

}  // namespace
}  // namespace tunelark::adapter
