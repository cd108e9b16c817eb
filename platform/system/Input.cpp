/*
 * Retries reads that a signal interrupts and returns a view into the caller's buffer, valid only
 * as long as that buffer is.
 */
#include "platform/system/Input.hpp"

#include <unistd.h>

#include <cerrno>

namespace tunelark::platform {

std::string_view readSome(int fd, std::span<char> buffer) {
  for (;;) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return {};
    return {buffer.data(), static_cast<std::size_t>(n)};
  }
}

}  // namespace tunelark::platform
