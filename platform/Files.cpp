/*
 * Replaces a file's content in one step and lists a folder with modification times. Both report
 * failure through the return value and do not throw for a failed system call.
 */
#include "platform/Files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

namespace tunelark::platform {

// Writes a hidden temporary beside the target and renames it over the target, so readers see the
// old content or the new, never a part. It must be in the same folder because rename() does not
// cross file systems.
bool writeFileAtomically(const std::filesystem::path& file, std::string_view bytes) {
  std::string name = ".";
  name.append(file.filename().string()).append(".XXXXXX");
  std::string temp = (file.parent_path() / name).string();
  // Replaces the X's in temp itself, which the rename and unlink below rely on.
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return false;
  const char* data = bytes.data();
  std::size_t left = bytes.size();
  bool ok = true;
  while (left > 0) {
    // May take only part: of 10 bytes with 4 written, 6 are left for the next round.
    const ssize_t written = ::write(fd, data, left);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      ok = false;
      break;
    }
    data += written;
    left -= static_cast<std::size_t>(written);
  }
  // mkostemp makes the file 0600; give it the mode of an ordinary new file (reading the
  // umask would change it for every thread).
  ok = ok && ::fchmod(fd, 0644) == 0;
  // close() comes first in the expression so that it runs after a failure too.
  ok = ::close(fd) == 0 && ok;
  ok = ok && ::rename(temp.c_str(), file.c_str()) == 0;
  if (!ok) ::unlink(temp.c_str());
  return ok;
}

std::optional<std::vector<FolderEntry>> listFolder(const std::filesystem::path& folder) {
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return std::nullopt;
  std::vector<FolderEntry> entries;
  // NOLINTNEXTLINE(concurrency-mt-unsafe): each listing reads its own directory stream.
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    FolderEntry item{folder / name, std::nullopt};
    struct stat info {};
    // A link gives its own time, not its target's; an entry that has vanished meanwhile stays
    // listed without a time.
    if (::fstatat(::dirfd(dir), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0) {
      item.modified = std::int64_t{info.st_mtim.tv_sec} * 1000000000 + info.st_mtim.tv_nsec;
    }
    entries.push_back(std::move(item));
  }
  ::closedir(dir);
  return entries;
}

}  // namespace tunelark::platform
