/*
 * Lays out a temporary framework folder around the adapter library and builds the perl command
 * line that names it.
 */
#include "support/Adapter.hpp"

namespace tunelark::test {

AdapterFramework::AdapterFramework(const std::filesystem::path& library)
    : path_(folder_.path() / "MediaRemoteAdapter.framework") {
  std::filesystem::create_directories(path_);
  // A relative `library` would resolve against the framework folder, not the working directory, so
  // pass an absolute one.
  std::filesystem::create_symlink(library, path_ / "MediaRemoteAdapter");
}

std::vector<std::string> adapterCommand(const AdapterFramework& framework,
                                        const std::vector<std::string>& args) {
  std::vector<std::string> argv{"/usr/bin/perl", kAdapterScript.string(),
                                framework.path().string()};
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

}  // namespace tunelark::test
