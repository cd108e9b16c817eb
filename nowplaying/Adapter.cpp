/*
 * Prepares a private framework folder for the adapter, clears away those of ended processes and
 * builds the child that runs the script. The folder path that adapterFramework() gives is what
 * runAdapter() expects as its framework. The process id in the folder name ties the preparing to
 * the clearing: removeStaleAdapterFolders() reads it back to decide whether the owner still runs,
 * so both must keep the same name format.
 */
#include "nowplaying/Adapter.hpp"

#include <unistd.h>

#include <charconv>
#include <filesystem>
#include <system_error>

#include "platform/system/Files.hpp"
#include "platform/system/SystemInfo.hpp"
#include "process/Process.hpp"

namespace tunelark {

namespace fs = std::filesystem;

std::optional<std::string> adapterFramework() {
  // The overloads taking an error code do not throw; a file whose existence cannot be determined
  // counts as missing.
  std::error_code error;
  if (adapterLibrary.empty() || !fs::exists(adapterLibrary, error)) return std::nullopt;
  if (adapterScript.empty() || !fs::exists(adapterScript, error)) return std::nullopt;
  if (tempFolder.empty()) return std::nullopt;
  const fs::path folder = tempFolder / "Tunelark" / ("adapter-" + std::to_string(::getpid())) /
                          "MediaRemoteAdapter.framework";
  // A folder that already exists is no error, so a second call in the same process works and just
  // renews the link.
  fs::create_directories(folder, error);
  if (error || !fs::is_directory(folder, error)) return std::nullopt;
  const fs::path link = folder / "MediaRemoteAdapter";
  // Whatever stands there goes; if it cannot, creating the link fails below.
  fs::remove_all(link, error);
  error.clear();
  fs::create_symlink(adapterLibrary, link, error);
  if (error) return std::nullopt;
  return folder.string();
}

void removeStaleAdapterFolders(const fs::path& folder) {
  const auto entries = platform::listFolder(folder);
  if (!entries) return;
  constexpr std::string_view kPrefix = "adapter-";
  for (const auto& entry : *entries) {
    const std::string name = entry.path.filename().string();
    if (!name.starts_with(kPrefix)) continue;
    const std::string_view digits = std::string_view(name).substr(kPrefix.size());
    int pid = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
    // The whole rest of the name must be a positive number that fits an int: "adapter-12x" stops
    // before the x, "adapter-" has no digits and "adapter--5" gives -5, so all three are left
    // alone.
    if (error != std::errc() || end != digits.data() + digits.size() || pid <= 0) continue;
    // A reused id keeps a stale folder a while longer, which costs nothing; a folder is
    // never taken from a process that runs.
    if (pid == ::getpid() || platform::processExists(pid)) continue;
    (void)platform::removeFolderTree(folder, name);
  }
}

platform::ChildProcess runAdapter(const std::string& framework,
                                  const std::vector<std::string>& arguments) {
  // Perl takes its first argument as the script and hands the rest to it, so the script must come
  // first.
  std::vector<std::string> all{adapterScript, framework};
  all.insert(all.end(), arguments.begin(), arguments.end());
  return platform::ChildProcess("/usr/bin/perl", std::move(all));
}

}  // namespace tunelark
