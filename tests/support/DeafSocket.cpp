/*
 * Listens on a Unix socket without accepting, so the kernel queues connections and clients wait
 * for an answer.
 */
#include "support/DeafSocket.hpp"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

namespace tunelark::test {

DeafSocket::DeafSocket(const std::filesystem::path& path) : path_(path) {
  fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
  ok_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
        ::listen(fd_, 16) == 0;
  std::error_code ignored;
  // Connecting needs write permission on the socket file, which the umask may have withheld.
  if (ok_) std::filesystem::permissions(path, std::filesystem::perms::all, ignored);
}

DeafSocket::~DeafSocket() {
  if (fd_ >= 0) ::close(fd_);
  // A file already at the path makes bind fail and is left alone.
  if (ok_) {
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
  }
}

}  // namespace tunelark::test
