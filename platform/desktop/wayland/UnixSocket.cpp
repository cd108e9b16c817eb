/*
 * Checks for and connects to local stream sockets by path, reporting failures through the return
 * value.
 */
#include "platform/desktop/wayland/UnixSocket.hpp"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

namespace tunelark::platform::wayland {

bool isSocket(const std::string& path) {
  struct stat info {};
  return !path.empty() && stat(path.c_str(), &info) == 0 && S_ISSOCK(info.st_mode);
}

int connectUnixSocket(const std::string& path) {
  sockaddr_un address{};
  // A path that exactly fills sun_path is refused too, so the zeroed address keeps a terminating
  // null after the copy.
  if (path.size() >= sizeof address.sun_path) return -1;
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.data(), path.size());
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace tunelark::platform::wayland
