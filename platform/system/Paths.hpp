// Where the program is and where it may keep files.
#pragma once

#include <filesystem>
#include <optional>

namespace tunelark::platform {

// The absolute path of the running executable, symbolic links resolved; absent when the
// system does not tell it.
std::optional<std::filesystem::path> executablePath();

// The per-user temporary directory that a run keeps its files in.
struct UserTempDir {
  std::filesystem::path path;  // empty when there is no safe one: nothing may be written
  // When `path` is a private folder made for this run: the shared folder that could not
  // be used instead. Empty otherwise.
  std::filesystem::path refused;
};

// $XDG_RUNTIME_DIR when it is an absolute path to a directory owned by this user and
// writable by nobody else; otherwise /tmp/tunelark-<uid>, created with mode 0700 and used
// only when it is a real directory (not a link) owned by this user with mode 0700. When
// that one cannot be used (another user made it first, a link, another mode) and
// `makePrivate` is true: a new folder with an unpredictable name beside it
// (/tmp/tunelark-<uid>-XXXXXX, mode 0700), for this run alone. Start-up only: reads the
// environment.
UserTempDir userTempDir(bool makePrivate);

// The same rules for an explicit runtime folder and shared folder, for tests.
UserTempDir userTempDir(const char* runtimeDir, const std::filesystem::path& shared,
                        bool makePrivate);

}  // namespace tunelark::platform
