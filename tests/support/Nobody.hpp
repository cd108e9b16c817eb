// Running test services as the unprivileged user "nobody": compositors refuse root, and
// Xwayland refuses clients of another user.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace tunelark::test {

// The words that run a program as the unprivileged user, in the root folder.
std::vector<std::string> asNobody(const std::vector<std::string>& argv);
// Hands `path` and everything in it to the unprivileged user.
void giveToNobody(const std::filesystem::path& path);
// Makes /tmp/.X11-unix the shared folder every X server expects (root's, mode 1777). An
// Xwayland started as "nobody" before any X server ran as root leaves it as nobody's own,
// mode 755, and mutter then refuses to start its Xwayland. Does nothing when not root.
void shareX11SocketFolder();

}  // namespace tunelark::test
