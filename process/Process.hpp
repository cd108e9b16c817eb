// Process-wide values, set once by startUp() on the main thread before any other thread
// exists and only read afterwards; `tunelark` alone is written once more, by watch mode,
// before it starts its threads.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace tunelark {

// Held for exactly one record line or one answer block on standard output, and never
// together with any other lock.
extern std::mutex outputLock;
// The folder of the running executable, symbolic links resolved.
extern std::filesystem::path here;
// Absolute paths of the now-playing adapter's library and script beside the executable.
extern std::string adapterLibrary;
extern std::string adapterScript;
// The per-user temporary directory; empty when there is no safe one, and then nothing is
// stored.
extern std::filesystem::path tempFolder;
// When tempFolder is a private folder made for this run because the shared one could not
// be used: that shared folder. Empty otherwise.
extern std::filesystem::path tempFolderRefused;
// "Tunelark/covers" in tempFolder; empty when there is no safe one.
extern std::filesystem::path coverFolder;
// The watched process id, 0 for none.
extern std::int32_t tunelark;
// The application id of the Flatpak sandbox this process runs in; empty outside one.
extern std::string sandboxApplication;
extern std::vector<std::string> arguments;

}  // namespace tunelark
