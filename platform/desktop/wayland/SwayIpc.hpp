// sway's IPC socket, in the i3 framing: the magic "i3-ipc", the payload's length and the
// message type as 32-bit integers in the machine's order, then the payload (JSON).
//
// Not thread-safe: the owner serialises every call.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tunelark::platform::wayland {

inline constexpr std::uint32_t kSwayRunCommand = 0;
inline constexpr std::uint32_t kSwayGetTree = 4;
inline constexpr std::uint32_t kSwaySubscribe = 2;

class SwayIpc {
 public:
  // Connects to the socket at `path`; null when nobody listens there.
  static std::unique_ptr<SwayIpc> open(const std::string& path);
  ~SwayIpc();
  SwayIpc(const SwayIpc&) = delete;
  SwayIpc& operator=(const SwayIpc&) = delete;

  // Sends one message and waits (at most 2 s) for its reply's payload. None when the
  // socket broke or sway did not answer in time; the connection is then broken for good.
  std::optional<std::string> request(std::uint32_t type, std::string_view payload);

  // Subscribes to window events; from then on the connection only listens (readEvents()).
  bool subscribeToWindows();
  // Reads what sway sent without blocking. True when a window event arrived.
  bool readEvents();

  int fd() const { return fd_; }
  bool broken() const { return broken_; }

 private:
  explicit SwayIpc(int fd) : fd_(fd) {}
  bool sendAll(std::string_view bytes);
  int fd_ = -1;
  bool broken_ = false;
  std::string pending_;  // bytes of events not yet whole
};

// The IPC socket of the sway whose process id is `compositor` (from its Wayland socket),
// else $SWAYSOCK; empty when neither names an existing socket.
std::string swaySocketFor(pid_t compositor);

}  // namespace tunelark::platform::wayland
