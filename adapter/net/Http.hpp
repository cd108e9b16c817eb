// Fetching a resource over HTTP or HTTPS with libcurl. Blocking: call it off the event
// loop. Safe to call from several threads at once.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <string>

namespace tunelark::adapter::net {

struct Fetched {
  bool ok = false;
  std::string body;   // when ok
  std::string error;  // when not ok
};

// Fetches `url` (http and https only, redirects included) within `timeout` for the whole
// transfer. A body longer than `limit` bytes, a status other than 2xx, or `cancel` turning
// true fail the fetch.
Fetched fetch(const std::string& url, std::size_t limit, std::chrono::milliseconds timeout,
              const std::atomic<bool>& cancel);

}  // namespace tunelark::adapter::net
