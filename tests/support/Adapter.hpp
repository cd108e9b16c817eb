// Running the built now-playing adapter as the helper does:
// /usr/bin/perl mediaremote-adapter.pl <framework folder> <command> [options].
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "support/Run.hpp"

namespace tunelark::test {

inline const std::filesystem::path kAdapterScript = kBuildDir / "mediaremote-adapter.pl";
inline const std::filesystem::path kAdapterLibrary = kBuildDir / "libMediaRemoteAdapter.dylib";

// A folder "MediaRemoteAdapter.framework" whose entry MediaRemoteAdapter links to
// `library`, removed when dropped.
class AdapterFramework {
 public:
  explicit AdapterFramework(const std::filesystem::path& library = kAdapterLibrary);
  const std::filesystem::path& path() const { return path_; }

 private:
  TempFolder folder_;
  std::filesystem::path path_;
};

// The argument vector that runs the adapter with `args` (command first).
std::vector<std::string> adapterCommand(const AdapterFramework& framework,
                                        const std::vector<std::string>& args);

}  // namespace tunelark::test
