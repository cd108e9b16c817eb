/*
 * Carries out the opening exchange of the X protocol on a short-lived socket, to learn whether the
 * server admits this client. askServer() picks the cookie, connects, sends the setup request and
 * reads the answer, with one deadline for all its reads. Whatever cannot be tried here ends as
 * unknown and is left to XCB; refused is given only once a socket was connected. The cookie used
 * goes back to the caller for the real connection.
 */
#include "platform/desktop/xcb/Welcome.hpp"

#include <X11/Xauth.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace tunelark::platform::xcb {

namespace {

constexpr std::string_view kCookieKind = "MIT-MAGIC-COOKIE-1";

// Closes its descriptor on every way out; -1 means none. Hand the number over by swapping, as a
// copy would close it twice.
struct Descriptor {
  int fd = -1;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

// The server's local socket, in the abstract namespace first as XCB tries it on Linux.
bool connectLocal(int number, Descriptor& socket) {
  const std::string path = "/tmp/.X11-unix/X" + std::to_string(number);
  for (const bool abstract : {true, false}) {
    Descriptor attempt;
    attempt.fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (attempt.fd < 0) return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::size_t offset = abstract ? 1 : 0;
    // The equal case is refused too, which keeps room for the NUL that ends a file path.
    if (path.size() + offset >= sizeof(address.sun_path)) return false;
    // In the abstract form byte 0 stays NUL and the path starts at byte 1.
    std::memcpy(address.sun_path + offset, path.data(), path.size());
    // An abstract name is delimited by this length alone, so it must be exact: for display 0 on
    // Linux it is 2 + 1 + 17 = 20.
    const auto length = socklen_t(offsetof(sockaddr_un, sun_path) + offset + path.size());
    if (::connect(attempt.fd, reinterpret_cast<sockaddr*>(&address), length) == 0) {
      // `attempt` receives the -1 and so closes nothing.
      std::swap(socket.fd, attempt.fd);
      return true;
    }
  }
  return false;
}

// The best cookie of $XAUTHORITY for this machine's display `number`, as XCB picks it; false
// when the best one is of a kind not asked with here.
bool findCookie(int number, Cookie& cookie) {
  std::array<char, 256> host{};
  if (::gethostname(host.data(), host.size() - 1) != 0) host[0] = '\0';
  const std::string display = std::to_string(number);
  // XCB picks among the two kinds it speaks; the second needs a key exchange not made here.
  char* names[] = {const_cast<char*>("XDM-AUTHORIZATION-1"), const_cast<char*>(kCookieKind.data())};
  int lengths[] = {19, int(kCookieKind.size())};
  std::unique_ptr<Xauth, decltype(&XauDisposeAuth)> best(
      XauGetBestAuthByAddr(FamilyLocal, (unsigned short)std::strlen(host.data()), host.data(),
                           (unsigned short)display.size(), display.data(), 2, names, lengths),
      &XauDisposeAuth);
  cookie = {};
  // No entry is not a failure: the server is then asked with an empty cookie, as it may admit the
  // client without one.
  if (!best) return true;
  cookie.name.assign(best->name, best->name_length);
  if (cookie.name != kCookieKind) return false;
  cookie.data.assign(best->data, best->data_length);
  return true;
}

std::string padded(const std::string& text) {
  std::string out = text;
  // Rounds up to a multiple of four, as the protocol requires: 18 bytes become 20, while 16 and 0
  // stay.
  out.resize((text.size() + 3) / 4 * 4, '\0');
  return out;
}

bool writeAll(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE, which by default
    // ends the process.
    const auto n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return false;
    done += std::size_t(n);
  }
  return true;
}

bool readSome(int fd, char* into, std::size_t size, std::chrono::steady_clock::time_point end) {
  std::size_t done = 0;
  while (done < size) {
    // Recomputed from the fixed end each time, so a server that sends byte by byte cannot stretch
    // the wait. Less than a millisecond left rounds to 0 and counts as expired.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    pollfd watched{fd, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&watched, 1, int(left.count())) <= 0) return false;
    const auto n = ::read(fd, into + done, size - done);
    if (n <= 0) return false;
    done += std::size_t(n);
  }
  return true;
}

}  // namespace

Welcome askServer(const std::string& display, std::chrono::milliseconds limit, Cookie& cookie,
                  std::string& why) {
  const char* name = display.empty() ? std::getenv("DISPLAY") : display.c_str();
  char* host = nullptr;
  int number = 0;
  if (name == nullptr || xcb_parse_display(name, &host, &number, nullptr) == 0) {
    return Welcome::unknown;
  }
  const bool local = host[0] == '\0' || std::strcmp(host, "unix") == 0;
  std::free(host);
  Descriptor socket;
  if (!local || !findCookie(number, cookie) || !connectLocal(number, socket)) {
    return Welcome::unknown;
  }
  // The setup request: byte order, protocol 11.0, the cookie's kind and data.
  std::string request(12, '\0');
  // 'l' announces little-endian numbers, so lengths go low byte first on any machine. They count
  // the unpadded text: an 18-byte name and 16 bytes of data make a request of 12 + 20 + 16 = 48
  // bytes.
  request[0] = 'l';
  request[2] = 11;
  request[6] = char(cookie.name.size());
  request[8] = char(cookie.data.size());
  request[9] = char(cookie.data.size() >> 8);
  request += padded(cookie.name) + padded(cookie.data);
  const auto end = std::chrono::steady_clock::now() + limit;
  std::array<char, 8> head{};
  if (!writeAll(socket.fd, request) || !readSome(socket.fd, head.data(), head.size(), end)) {
    why = "the X server did not answer";
    return Welcome::refused;
  }
  // Status 1 is success; 0 (failed) and 2 (more authentication) refuse this client.
  if (head[0] == 1) return Welcome::accepted;
  // Byte 1 is the reason's length. The cast comes first because char may be signed, and a length
  // of 200 would turn negative.
  std::string reason(std::size_t(std::uint8_t(head[1])), '\0');
  why = "the X server refused the connection";
  // Only status 0 has its reason's length in that byte. If the text does not arrive in time, the
  // plain message stands.
  if (head[0] == 0 && readSome(socket.fd, reason.data(), reason.size(), end)) {
    reason.resize(std::strlen(reason.c_str()));
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == ' ')) reason.pop_back();
    if (!reason.empty()) why += " (" + reason + ")";
  }
  return Welcome::refused;
}

}  // namespace tunelark::platform::xcb
