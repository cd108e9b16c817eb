/*
 * A lookup answers from remembered results, converts local sources on the spot, or queues a URL
 * for the worker, which starts with the first such request. The worker takes URLs from queue_,
 * puts results into done_ and signals the owner; collect() then turns the bodies into artwork and
 * remembers them. known_, order_ and inFlight_ are touched by the owner's thread alone and so need
 * no lock.
 */
#include "adapter/ArtworkStore.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

namespace tunelark::adapter {

namespace {

constexpr auto kFetchTimeout = std::chrono::seconds(5);

}  // namespace

std::optional<Artwork> artworkFromFile(const std::string& path) {
  // Non-blocking, so that a FIFO at the path cannot stall the loop.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return std::nullopt;
  std::string bytes;
  struct stat info {};
  // The checks look at the opened descriptor, not the path, so they hold for the very file that is
  // read. A size of exactly kMaxArtworkBytes still passes.
  bool ok = fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
            static_cast<std::uintmax_t>(info.st_size) <= kMaxArtworkBytes;
  if (ok) {
    // One byte more than allowed tells a file that grew past the limit.
    bytes.resize(static_cast<std::size_t>(info.st_size) + 1);
    std::size_t have = 0;
    while (have < bytes.size()) {
      const ssize_t n = read(fd, bytes.data() + have, bytes.size() - have);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) ok = false;
      if (n <= 0) break;
      have += static_cast<std::size_t>(n);
    }
    bytes.resize(have);
  }
  close(fd);
  if (!ok) return std::nullopt;
  return artworkFrom(bytes);
}

ArtworkStore::ArtworkStore(std::function<void()> arrived, Fetcher fetch)
    : arrived_(std::move(arrived)), fetch_(std::move(fetch)) {
  if (!fetch_) {
    fetch_ = [](const std::string& url, const std::atomic<bool>& cancel) {
      return net::fetch(url, kMaxArtworkBytes, kFetchTimeout, cancel);
    };
  }
}

ArtworkStore::~ArtworkStore() {
  {
    // stop_ is set under the lock so that the worker cannot miss it between testing its condition
    // and going to sleep. cancel_ reaches a fetch already running.
    std::lock_guard guard(lock_);
    stop_ = true;
  }
  cancel_ = true;
  wakeUp_.notify_all();
  if (worker_.joinable()) worker_.join();
}

ArtworkStore::Lookup ArtworkStore::lookup(const std::string& url) {
  if (const auto at = known_.find(url); at != known_.end()) return {true, at->second};
  switch (artSource(url)) {
    case ArtSource::kFile: {
      const auto path = filePath(url);
      remember(url, path ? artworkFromFile(*path) : std::nullopt);
      break;
    }
    case ArtSource::kData: {
      const auto bytes = dataBytes(url);
      remember(url, bytes ? artworkFrom(*bytes) : std::nullopt);
      break;
    }
    case ArtSource::kHttp:
      // insert() reports false for a URL already queued or being fetched, so repeated lookups do
      // not queue it twice.
      if (inFlight_.insert(url).second) {
        {
          std::lock_guard guard(lock_);
          queue_.push_back(url);
        }
        if (!worker_.joinable()) worker_ = std::thread([this] { work(); });
        wakeUp_.notify_one();
      }
      return {false, std::nullopt};
    case ArtSource::kNone:
    case ArtSource::kUnsupported:
      return {true, std::nullopt};
  }
  return {true, known_[url]};
}

bool ArtworkStore::collect() {
  std::vector<std::pair<std::string, net::Fetched>> done;
  {
    std::lock_guard guard(lock_);
    done.swap(done_);
  }
  for (auto& [url, fetched] : done) {
    inFlight_.erase(url);
    remember(url, fetched.ok ? artworkFrom(fetched.body) : std::nullopt);
  }
  return !done.empty();
}

void ArtworkStore::remember(const std::string& url, std::optional<Artwork> artwork) {
  if (known_.insert_or_assign(url, std::move(artwork)).second) order_.push_back(url);
  // Eviction goes by first insertion, not by last use. With eight URLs known, a ninth drops the
  // oldest.
  while (order_.size() > kRemembered) {
    known_.erase(order_.front());
    order_.pop_front();
  }
}

void ArtworkStore::work() {
  std::unique_lock guard(lock_);
  for (;;) {
    wakeUp_.wait(guard, [this] { return stop_ || !queue_.empty(); });
    if (stop_) return;
    const std::string url = queue_.front();
    queue_.pop_front();
    // The lock is open during the fetch and the callback, so the owner can queue and collect
    // meanwhile.
    guard.unlock();
    net::Fetched fetched = fetch_(url, cancel_);
    guard.lock();
    if (stop_) return;
    done_.emplace_back(url, std::move(fetched));
    guard.unlock();
    arrived_();
    guard.lock();
  }
}

}  // namespace tunelark::adapter
