// A tiny HTTP/1.0 server on 127.0.0.1 for tests: fixed answers by path, one connection at a
// time on a thread of its own.
#pragma once

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace tunelark::test {

class HttpServer {
 public:
  struct Answer {
    int status = 200;
    std::string contentType = "application/octet-stream";
    std::string body;
    std::chrono::milliseconds delay{0};  // before the answer is sent
  };

  // Listens on a free port; throws when it cannot.
  HttpServer();
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  void serve(const std::string& path, Answer answer);
  // "http://127.0.0.1:<port>" + path.
  std::string url(const std::string& path) const;
  // How many requests asked for `path`.
  int requests(const std::string& path) const;

 private:
  void run();
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  mutable std::mutex lock_;
  std::map<std::string, Answer> answers_;
  std::map<std::string, int> counts_;
  std::thread thread_;
};

}  // namespace tunelark::test
