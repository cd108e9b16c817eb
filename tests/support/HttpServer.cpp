/*
 * Answers HTTP requests on the loopback address from one background thread, which takes a
 * connection, reads its header, looks the path up and closes after the reply. Tests register
 * answers and read request counts from their own thread, so both maps are guarded by lock_.
 * Unregistered paths get a 404 and are counted too.
 */
#include "support/HttpServer.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace tunelark::test {

HttpServer::HttpServer() {
  listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  // Port 0 in the zeroed address lets the kernel choose a free one, which getsockname() then reads
  // back.
  if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
      listen(listener_, 8) != 0 ||
      getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    if (listener_ >= 0) close(listener_);
    throw std::runtime_error("cannot listen on 127.0.0.1");
  }
  port_ = ntohs(address.sin_port);
  // Started last, when the listener and port are settled.
  thread_ = std::thread([this] { run(); });
}

HttpServer::~HttpServer() {
  stop_ = true;
  // The thread polls listener_, so it must be finished before the descriptor is closed.
  thread_.join();
  close(listener_);
}

void HttpServer::serve(const std::string& path, Answer answer) {
  std::lock_guard guard(lock_);
  answers_[path] = std::move(answer);
}

std::string HttpServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

int HttpServer::requests(const std::string& path) const {
  std::lock_guard guard(lock_);
  const auto at = counts_.find(path);
  return at == counts_.end() ? 0 : at->second;
}

void HttpServer::run() {
  while (!stop_) {
    pollfd p{listener_, POLLIN, 0};
    // The short timeout bounds how long an idle server takes to notice stop_.
    if (poll(&p, 1, 50) <= 0) continue;
    const int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    std::string request;
    char chunk[4096];
    // Reads up to the blank line that ends the header; a client silent for 2 seconds is handled
    // with what it sent.
    while (request.find("\r\n\r\n") == std::string::npos) {
      pollfd c{client, POLLIN, 0};
      if (poll(&c, 1, 2000) <= 0) break;
      const ssize_t n = read(client, chunk, sizeof chunk);
      if (n <= 0) break;
      request.append(chunk, static_cast<std::size_t>(n));
    }
    // "GET /path HTTP/1.1"
    const auto first = request.find(' ');
    const auto second = request.find(' ', first + 1);
    // For "GET /a HTTP/1.1" the blanks are at 3 and 6, so this takes 2 characters from 4: "/a".
    const std::string path =
        first == std::string::npos ? "" : request.substr(first + 1, second - first - 1);
    Answer answer{404, "text/plain", "not found", {}};
    {
      // The answer is copied out so that the delay and sending run without the lock; the count is
      // already visible during the delay.
      std::lock_guard guard(lock_);
      ++counts_[path];
      if (const auto at = answers_.find(path); at != answers_.end()) answer = at->second;
    }
    const auto until = std::chrono::steady_clock::now() + answer.delay;
    // Slept in short steps so that the destructor need not wait out a long delay.
    while (!stop_ && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::string reply = "HTTP/1.0 " + std::to_string(answer.status) +
                        " X\r\nContent-Type: " + answer.contentType +
                        "\r\nContent-Length: " + std::to_string(answer.body.size()) +
                        "\r\nConnection: close\r\n\r\n" + answer.body;
    std::size_t sent = 0;
    while (sent < reply.size()) {
      // May send only part, hence the loop; MSG_NOSIGNAL turns a vanished client into an error
      // instead of a SIGPIPE.
      const ssize_t n = send(client, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += static_cast<std::size_t>(n);
    }
    close(client);
  }
}

}  // namespace tunelark::test
