/*
 * Exchanges i3-framed messages with sway over one lasting connection: frame() builds what is sent,
 * and cut() takes whole messages off the front of a byte buffer. request() sends and waits for a
 * reply under a deadline. After subscribeToWindows(), readEvents() drains the socket instead and
 * keeps an incomplete message in pending_ for its next call. A failure on the connection sets
 * broken_, which nothing clears: after a lost reply, a later request could take the late answer
 * for its own.
 */
#include "platform/desktop/wayland/SwayIpc.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "platform/desktop/wayland/UnixSocket.hpp"

namespace tunelark::platform::wayland {

namespace {

constexpr std::string_view kMagic = "i3-ipc";
// 6 bytes of magic and two 4-byte integers: 14 in all.
constexpr std::size_t kHeader = kMagic.size() + 2 * sizeof(std::uint32_t);
// The high bit of the type tells events from replies, so a window event arrives as 0x80000003.
constexpr std::uint32_t kEventBit = 0x80000000u;
constexpr std::uint32_t kWindowEvent = kEventBit | 3;
// One silent IPC must leave a probe within its two seconds.
constexpr int kAnswerLimitMs = 1000;
constexpr std::uint32_t kLargestPayload = 64u << 20;

// The integers are copied as they lie in memory, which gives the machine's byte order. The 10-byte
// payload ["window"] makes a message of 24 bytes.
std::string frame(std::uint32_t type, std::string_view payload) {
  std::string bytes(kMagic);
  const auto length = static_cast<std::uint32_t>(payload.size());
  bytes.append(reinterpret_cast<const char*>(&length), sizeof length);
  bytes.append(reinterpret_cast<const char*>(&type), sizeof type);
  bytes.append(payload);
  return bytes;
}

// A whole message at the front of `bytes`: its type and payload, and how many bytes it took.
struct Message {
  std::uint32_t type = 0;
  std::string payload;
  std::size_t size = 0;
};

// None while the message is not whole; a message of size 0 when the bytes are no message.
std::optional<Message> cut(std::string_view bytes) {
  if (bytes.size() < kHeader) return std::nullopt;
  // Size 0 is free to mean "no message", because a whole one takes at least the 14 header bytes.
  if (bytes.substr(0, kMagic.size()) != kMagic) return Message{};
  std::uint32_t length = 0;
  std::uint32_t type = 0;
  std::memcpy(&length, bytes.data() + kMagic.size(), sizeof length);
  std::memcpy(&type, bytes.data() + kMagic.size() + sizeof length, sizeof type);
  // Checked before waiting for the payload; otherwise a senseless length would have the caller
  // buffer up to 4 GiB.
  if (length > kLargestPayload) return Message{};
  if (bytes.size() < kHeader + length) return std::nullopt;
  return Message{type, std::string(bytes.substr(kHeader, length)), kHeader + length};
}

}  // namespace

std::unique_ptr<SwayIpc> SwayIpc::open(const std::string& path) {
  const int fd = connectUnixSocket(path);
  if (fd < 0) return nullptr;
  return std::unique_ptr<SwayIpc>(new SwayIpc(fd));
}

SwayIpc::~SwayIpc() {
  close(fd_);
}

bool SwayIpc::sendAll(std::string_view bytes) {
  // A stream socket may accept only part of the bytes, so the loop sends the rest until none
  // remain.
  while (!bytes.empty()) {
    const ssize_t sent = send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

std::optional<std::string> SwayIpc::request(std::uint32_t type, std::string_view payload) {
  if (broken_ || !sendAll(frame(type, payload))) {
    broken_ = true;
    return std::nullopt;
  }
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(kAnswerLimitMs);
  std::string bytes;
  std::array<char, 16384> buffer{};
  for (;;) {
    // Buffered bytes are cut before polling again: one read can bring an event and the reply
    // together, and waiting for more would then time out with the reply already in hand.
    if (auto message = cut(bytes)) {
      if (message->size == 0) break;
      bytes.erase(0, message->size);
      // Events of a subscribed connection may come before the reply.
      if ((message->type & kEventBit) == 0) return std::move(message->payload);
      continue;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd waiting{fd_, POLLIN, 0};
    if (left.count() <= 0 || poll(&waiting, 1, static_cast<int>(left.count())) <= 0) break;
    const ssize_t got = recv(fd_, buffer.data(), buffer.size(), 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    bytes.append(buffer.data(), static_cast<std::size_t>(got));
  }
  broken_ = true;
  return std::nullopt;
}

bool SwayIpc::subscribeToWindows() {
  const auto reply = request(kSwaySubscribe, R"(["window"])");
  if (!reply || reply->find("true") == std::string::npos) {
    broken_ = true;
    return false;
  }
  fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) | O_NONBLOCK);
  return true;
}

bool SwayIpc::readEvents() {
  std::array<char, 16384> buffer{};
  for (;;) {
    // Reads until the socket is empty. A result of 0 means sway closed the connection; messages
    // received before that are still handled below.
    const ssize_t got = recv(fd_, buffer.data(), buffer.size(), MSG_DONTWAIT);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    if (got <= 0) {
      broken_ = true;
      break;
    }
    pending_.append(buffer.data(), static_cast<std::size_t>(got));
  }
  bool window = false;
  while (auto message = cut(pending_)) {
    if (message->size == 0) {
      broken_ = true;
      pending_.clear();
      break;
    }
    pending_.erase(0, message->size);
    // The loop goes on after the first window event so that every whole message leaves pending_;
    // several events yield a single true.
    window = window || message->type == kWindowEvent;
  }
  return window;
}

std::string swaySocketFor(pid_t compositor) {
  // With uid 1000 and process 812 the file is sway-ipc.1000.812.sock. It is tried before $SWAYSOCK
  // because it is tied to the compositor actually connected to, while the variable may name
  // another instance.
  if (compositor > 0) {
    const std::string file =
        "sway-ipc." + std::to_string(getuid()) + "." + std::to_string(compositor) + ".sock";
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr && runtime[0] == '/' && isSocket(std::string(runtime) + "/" + file)) {
      return std::string(runtime) + "/" + file;
    }
    if (isSocket("/tmp/" + file)) return "/tmp/" + file;
  }
  const char* named = std::getenv("SWAYSOCK");
  if (named != nullptr && isSocket(named)) return named;
  return {};
}

}  // namespace tunelark::platform::wayland
