/*
 * Chooses the script file and plugin name of this run and clears away what ended runs left behind.
 * Both names carry the same token, so a leftover file name is enough to rebuild the plugin name
 * that has to be unloaded. Whether `lock_` holds a descriptor also records the mode: removeStale
 * then tests file locks, and otherwise process ids.
 */
#include "platform/desktop/kwin/ScriptPlace.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/system/Paths.hpp"
#include "platform/system/Uuid.hpp"

namespace tunelark::platform::kwin {

namespace {

constexpr std::string_view kPluginPrefix = "tunelark-helper-";
constexpr std::string_view kFilePrefix = "tunelark-kwin-";
constexpr std::string_view kFileSuffix = ".js";

// Nine digits at most keep the value within pid_t (999999999 is below 2147483647), and a sign is
// refused, since kill gives negative ids another meaning.
bool digitsOnly(std::string_view text) {
  return !text.empty() && text.size() <= 9 && text.find_first_not_of("0123456789") == text.npos;
}

// Outside a sandbox: the token is a process id that is gone.
bool processGone(std::string_view token) {
  if (!digitsOnly(token)) return false;
  const pid_t pid = static_cast<pid_t>(std::stol(std::string(token)));
  // Signal 0 only asks whether the process exists. A failure such as EPERM still means that it
  // does, so ESRCH alone counts as gone.
  return pid != getpid() && kill(pid, 0) != 0 && errno == ESRCH;
}

// Inside a sandbox: nobody holds the file's lock. Taking it tells, and is let go at once.
bool unlocked(const std::filesystem::path& file) {
  const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  // A file that cannot be opened, a symbolic link included, counts as still in use and is left
  // alone.
  if (fd < 0) return false;
  const bool free = flock(fd, LOCK_EX | LOCK_NB) == 0;
  close(fd);
  return free;
}

}  // namespace

std::unique_ptr<ScriptPlace> ScriptPlace::make(const DesktopOptions& options) {
  std::unique_ptr<ScriptPlace> place(new ScriptPlace);
  if (options.sandboxApplication.empty()) {
    const auto folder = userTempDir(false).path;
    if (folder.empty()) return nullptr;
    const std::string token = std::to_string(getpid());
    place->file_ = folder / (std::string(kFilePrefix) + token + std::string(kFileSuffix));
    place->plugin_ = std::string(kPluginPrefix) + token;
    return place;
  }
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime == nullptr || runtime[0] != '/') return nullptr;
  const auto folder = std::filesystem::path(runtime) / "app" / options.sandboxApplication;
  const std::string token = newUUID();
  place->file_ = folder / (std::string(kFilePrefix) + token + std::string(kFileSuffix));
  place->plugin_ = std::string(kPluginPrefix) + token;
  // Locked before anything is in it, so that no other run takes it for a stale one.
  place->lock_ =
      open(place->file_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (place->lock_ < 0) return nullptr;
  // On failure the destructor of `place` removes the file and closes the descriptor.
  if (flock(place->lock_, LOCK_EX | LOCK_NB) != 0) return nullptr;
  return place;
}

ScriptPlace::~ScriptPlace() {
  std::error_code ignored;
  // Removed while still locked, so that no other run can find the file unlocked and take it for a
  // stale one.
  std::filesystem::remove(file_, ignored);
  if (lock_ >= 0) close(lock_);
}

void ScriptPlace::removeStale(const std::function<void(const std::string&)>& unload) const {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(file_.parent_path(), error)) {
    const std::string name = entry.path().filename().string();
    if (entry.path() == file_ || !name.starts_with(kFilePrefix) || !name.ends_with(kFileSuffix)) {
      continue;
    }
    // For "tunelark-kwin-4711.js" this takes 21 - 14 - 3 = 4 characters from position 14, giving
    // "4711" and so the plugin "tunelark-helper-4711".
    const std::string token =
        name.substr(kFilePrefix.size(), name.size() - kFilePrefix.size() - kFileSuffix.size());
    if (token.empty()) continue;
    const bool stale = lock_ >= 0 ? unlocked(entry.path()) : processGone(token);
    if (!stale) continue;
    // Unloaded before the file goes, because the file's name is the only record of the plugin's
    // name.
    unload(std::string(kPluginPrefix) + token);
    std::filesystem::remove(entry.path(), error);
  }
}

}  // namespace tunelark::platform::kwin
