// Locating, preparing and launching the now-playing adapter: "/usr/bin/perl" running the
// script beside the executable, given a framework folder whose "MediaRemoteAdapter" entry
// links to the library beside the executable.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/system/ChildProcess.hpp"

namespace tunelark {

// Checks that adapterLibrary and adapterScript exist, then prepares the folder
// "Tunelark/adapter-<pid>/MediaRemoteAdapter.framework" in tempFolder with its link
// "MediaRemoteAdapter" to adapterLibrary (replacing whatever stood there). Gives the
// folder's path, or nothing when a file is missing, there is no safe temporary directory,
// or the folder or link cannot be made. Writes no message. Any thread.
std::optional<std::string> adapterFramework();

// Removes the folders "adapter-<pid>" that earlier runs left in `folder` (the "Tunelark"
// folder of the temporary directory) and whose process is gone. Those of running processes
// (whatever program now has the id) and this process's own stay; a link is never followed.
// Writes no message. Start-up, main thread.
void removeStaleAdapterFolders(const std::filesystem::path& folder);

// A configured, unlaunched child: "/usr/bin/perl" with adapterScript, `framework`, then
// `arguments`. Environment and working folder are inherited, standard input is the null
// device; the caller sets the standard output and error, the handlers, any time limit, and
// launches it. Any thread.
platform::ChildProcess runAdapter(const std::string& framework,
                                  const std::vector<std::string>& arguments);

}  // namespace tunelark
