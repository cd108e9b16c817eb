#include "platform/system/Files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "base/FullWrite.hpp"

namespace tunelark::platform {

bool writeFileAtomically(const std::filesystem::path& file, std::string_view bytes) {
  std::string name = ".";
  name.append(file.filename().string()).append(".XXXXXX");
  std::string temp = (file.parent_path() / name).string();
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = writeEverything(fd, bytes);
  // mkostemp makes the file 0600; give it the mode of an ordinary new file (reading the
  // umask would change it for every thread).
  ok = ok && ::fchmod(fd, 0644) == 0;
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
    if (::fstatat(::dirfd(dir), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0) {
      item.modified = std::int64_t{info.st_mtim.tv_sec} * 1000000000 + info.st_mtim.tv_nsec;
    }
    entries.push_back(std::move(item));
  }
  ::closedir(dir);
  return entries;
}

namespace {

// Empties and removes the folder `name` inside the open folder `parent`, `depth` levels at
// most, so that a deep tree cannot use up the descriptors.
bool removeTreeAt(int parent, const char* name, int depth) {
  if (depth <= 0) return false;
  const int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    ::close(fd);
    return false;
  }
  bool ok = true;
  // NOLINTNEXTLINE(concurrency-mt-unsafe): each removal reads its own directory stream.
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view entryName = entry->d_name;
    if (entryName == "." || entryName == "..") continue;
    struct stat info {};
    if (::fstatat(fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
      ok = false;
      continue;
    }
    if (S_ISDIR(info.st_mode)) {
      ok = removeTreeAt(fd, entry->d_name, depth - 1) && ok;
    } else {
      ok = ::unlinkat(fd, entry->d_name, 0) == 0 && ok;
    }
  }
  ::closedir(dir);
  return ::unlinkat(parent, name, AT_REMOVEDIR) == 0 && ok;
}

}  // namespace

bool removeFolderTree(const std::filesystem::path& parent, const std::string& name) {
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) {
    return false;
  }
  const int fd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = removeTreeAt(fd, name.c_str(), 32);
  ::close(fd);
  return ok;
}

}  // namespace tunelark::platform
