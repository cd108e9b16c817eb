#include "nowplaying/Adapter.hpp"

#include <unistd.h>

#include <filesystem>
#include <system_error>

#include "app/Globals.hpp"
#include "platform/Paths.hpp"

namespace tunelark {

namespace fs = std::filesystem;

std::optional<std::string> adapterFramework() {
  std::error_code error;
  if (adapterLibrary.empty() || !fs::exists(adapterLibrary, error)) return std::nullopt;
  if (adapterScript.empty() || !fs::exists(adapterScript, error)) return std::nullopt;
  const auto temp = platform::userTempDir();
  if (!temp) return std::nullopt;
  const fs::path folder = *temp / "Tunelark" / ("adapter-" + std::to_string(::getpid())) /
                          "MediaRemoteAdapter.framework";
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

platform::ChildProcess runAdapter(const std::string& framework,
                                  const std::vector<std::string>& arguments) {
  std::vector<std::string> all{adapterScript, framework};
  all.insert(all.end(), arguments.begin(), arguments.end());
  return platform::ChildProcess("/usr/bin/perl", std::move(all));
}

}  // namespace tunelark
