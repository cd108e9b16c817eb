// Local stream sockets, as the compositors' IPC uses them.
#pragma once

#include <string>

namespace tunelark::platform::wayland {

// Whether `path` names an existing socket.
bool isSocket(const std::string& path);

// A descriptor connected to the socket at `path` (close-on-exec, blocking); -1 when nobody
// listens there or the path is too long. The caller closes it.
int connectUnixSocket(const std::string& path);

}  // namespace tunelark::platform::wayland
