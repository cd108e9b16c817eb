// Where the program is and where it may keep files.
#pragma once

#include <filesystem>
#include <optional>

namespace tunelark::platform {

// The absolute path of the running executable, symbolic links resolved; absent when the
// system does not tell it.
std::optional<std::filesystem::path> executablePath();

// The per-user temporary directory: $XDG_RUNTIME_DIR when it is an absolute path to a
// directory owned by this user and writable by nobody else; otherwise /tmp/tunelark-<uid>,
// created with mode 0700 and used only when it is a real directory (not a link) owned by
// this user with mode 0700. Absent when neither is safe: nothing may then be written.
std::optional<std::filesystem::path> userTempDir();

// The same rules for an explicit runtime folder and fallback, for tests.
std::optional<std::filesystem::path> userTempDir(const char* runtimeDir,
                                                 const std::filesystem::path& fallback);

}  // namespace tunelark::platform
