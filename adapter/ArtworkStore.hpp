// The artwork of each URL, read once: file:// and data: URLs at once on the caller's
// thread, http(s):// URLs by a worker thread, whose results the caller collects later.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "adapter/core/Artwork.hpp"
#include "adapter/net/Http.hpp"

namespace tunelark::adapter {

// Reads an image file of at most kMaxArtworkBytes; nothing for anything else.
std::optional<Artwork> artworkFromFile(const std::string& path);

// lookup() and collect() belong to one thread (the event loop's); the worker thread only
// fetches. The store remembers the last kRemembered URLs, images and failures alike.
class ArtworkStore {
 public:
  using Fetcher =
      std::function<net::Fetched(const std::string& url, const std::atomic<bool>& cancel)>;
  static constexpr std::size_t kRemembered = 8;

  // `arrived` is called on the worker thread after each finished fetch, to wake the owner
  // so that it calls collect(). `fetch` defaults to a real HTTP fetch (5 s, 16 MiB).
  explicit ArtworkStore(std::function<void()> arrived, Fetcher fetch = {});
  // Cancels a running fetch and joins the worker.
  ~ArtworkStore();
  ArtworkStore(const ArtworkStore&) = delete;
  ArtworkStore& operator=(const ArtworkStore&) = delete;

  struct Lookup {
    bool known = false;  // false while an http(s) fetch is under way
    std::optional<Artwork> artwork;
  };
  Lookup lookup(const std::string& url);
  // Takes the finished fetches in; true when any arrived.
  bool collect();
  // Fetches asked for and not yet collected.
  std::size_t pending() const { return inFlight_.size(); }

 private:
  void remember(const std::string& url, std::optional<Artwork> artwork);
  void work();

  std::function<void()> arrived_;
  Fetcher fetch_;
  std::map<std::string, std::optional<Artwork>> known_;
  std::deque<std::string> order_;
  std::set<std::string> inFlight_;

  std::mutex lock_;  // guards queue_, done_, stop_
  std::condition_variable wakeUp_;
  std::deque<std::string> queue_;
  std::vector<std::pair<std::string, net::Fetched>> done_;
  bool stop_ = false;
  std::atomic<bool> cancel_{false};
  std::thread worker_;
};

}  // namespace tunelark::adapter
