#include "platform/system/Paths.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <system_error>

namespace tunelark::platform {

namespace {

// A directory, not a link, owned by this user, that nobody else may write into. With
// `exactMode` the permission bits must be exactly 0700.
bool isPrivateDirectory(const std::filesystem::path& path, bool exactMode) {
  struct stat info {};
  if (lstat(path.c_str(), &info) != 0) return false;
  if (!S_ISDIR(info.st_mode) || info.st_uid != geteuid()) return false;
  const auto mode = info.st_mode & 07777;
  return exactMode ? mode == 0700 : (mode & 022) == 0;
}

// A new folder "<shared>-XXXXXX" that only this user can enter; empty when none can be made.
std::filesystem::path makePrivateFolder(const std::filesystem::path& shared) {
  std::string name = shared.string() + "-XXXXXX";
  if (::mkdtemp(name.data()) == nullptr) return {};
  // mkdtemp asks for 0700, which the umask may narrow.
  if (::chmod(name.c_str(), 0700) != 0 || !isPrivateDirectory(name, true)) return {};
  return name;
}

}  // namespace

std::optional<std::filesystem::path> executablePath() {
  std::error_code error;
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error || path.empty() || !path.is_absolute()) return std::nullopt;
  return path;
}

UserTempDir userTempDir(const char* runtimeDir, const std::filesystem::path& shared,
                        bool makePrivate) {
  if (runtimeDir != nullptr && runtimeDir[0] == '/' && isPrivateDirectory(runtimeDir, false)) {
    return {std::filesystem::path(runtimeDir), {}};
  }
  // mkdir never follows a link planted at the path; the check below refuses one.
  (void)mkdir(shared.c_str(), 0700);
  if (isPrivateDirectory(shared, true)) return {shared, {}};
  if (!makePrivate) return {};
  auto own = makePrivateFolder(shared);
  if (own.empty()) return {};
  return {std::move(own), shared};
}

UserTempDir userTempDir(bool makePrivate) {
  // NOLINTNEXTLINE(concurrency-mt-unsafe): read once at start-up, before other threads.
  const char* runtimeDir = std::getenv("XDG_RUNTIME_DIR");
  return userTempDir(runtimeDir, "/tmp/tunelark-" + std::to_string(geteuid()), makePrivate);
}

}  // namespace tunelark::platform
