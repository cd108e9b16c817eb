/*
 * Asks Hyprland for its active window and turns the JSON answer into a SwayView. hyprlandSocket()
 * finds the path; hyprlandActiveWindow() then connects, sends one request, reads to the end of the
 * stream and closes the descriptor before parsing. No connection outlives a call. A failed
 * connection, a late answer and a desktop with no active window all come back as none, so the
 * result alone does not tell them apart.
 */
#include "platform/desktop/wayland/HyprlandIpc.hpp"

#include <poll.h>
#include <simdjson.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "platform/desktop/wayland/UnixSocket.hpp"

namespace tunelark::platform::wayland {

namespace {

constexpr std::string_view kActiveWindow = "j/activewindow";
// One silent IPC must leave a probe within its two seconds.
constexpr int kAnswerLimitMs = 1000;
// An active window's description is a few kilobytes; more is not Hyprland's.
constexpr std::size_t kLargestReply = 1u << 20;

// Sends `request` and reads until Hyprland closes the connection. None on any failure.
std::optional<std::string> ask(int fd, std::string_view request) {
  // A short send counts as failure, since the request is only a few bytes. MSG_NOSIGNAL turns a
  // closed peer into an error return instead of a SIGPIPE.
  if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) !=
      static_cast<ssize_t>(request.size())) {
    return std::nullopt;
  }
  // One deadline spans the whole reply, so a peer that trickles bytes cannot extend the wait with
  // each read.
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(kAnswerLimitMs);
  std::string reply;
  char buffer[8192];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now())
                          .count();
    if (left <= 0) return std::nullopt;
    pollfd ready{fd, POLLIN, 0};
    const int polled = poll(&ready, 1, static_cast<int>(left));
    if (polled < 0 && errno == EINTR) continue;
    if (polled <= 0) return std::nullopt;
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::nullopt;
    // The reply carries no length; only the close marks its end. An empty reply passes here and
    // fails in the parser.
    if (got == 0) return reply;
    reply.append(buffer, static_cast<std::size_t>(got));
    if (reply.size() > kLargestReply) return std::nullopt;
  }
}

}  // namespace

std::string hyprlandSocket() {
  const char* signature = std::getenv("HYPRLAND_INSTANCE_SIGNATURE");
  // The signature must be a single path component, as it becomes a directory name below.
  if (signature == nullptr || *signature == '\0' || std::strchr(signature, '/') != nullptr) {
    return {};
  }
  const std::string tail = std::string("/hypr/") + signature + "/.socket.sock";
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR");
      runtime != nullptr && *runtime != '\0') {
    const std::string path = runtime + tail;
    if (isSocket(path)) return path;
  }
  const std::string old = "/tmp" + tail;
  return isSocket(old) ? old : std::string();
}

std::optional<SwayView> parseHyprlandActiveWindow(std::string_view json) {
  thread_local simdjson::dom::parser parser;
  simdjson::dom::object window;
  if (parser.parse(simdjson::padded_string(json)).get(window) != simdjson::SUCCESS) {
    return std::nullopt;
  }
  std::int64_t pid = 0;
  std::string_view appId;
  // The range is checked before the narrowing cast. An empty object, having no pid, ends here as
  // none.
  if (window["pid"].get(pid) != simdjson::SUCCESS || pid <= 0 || pid > INT32_MAX ||
      window["class"].get(appId) != simdjson::SUCCESS) {
    return std::nullopt;
  }
  SwayView view;
  view.pid = static_cast<std::int32_t>(pid);
  view.appId = std::string(appId);
  std::string_view title;
  // A missing title is tolerated and stays empty, unlike the pid and class.
  if (window["title"].get(title) == simdjson::SUCCESS) view.title = std::string(title);
  view.focused = true;
  return view;
}

std::optional<SwayView> hyprlandActiveWindow(const std::string& path) {
  const int fd = connectUnixSocket(path);
  if (fd < 0) return std::nullopt;
  const auto reply = ask(fd, kActiveWindow);
  close(fd);
  if (!reply) return std::nullopt;
  return parseHyprlandActiveWindow(*reply);
}

}  // namespace tunelark::platform::wayland
