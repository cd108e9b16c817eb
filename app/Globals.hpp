// Process-wide values, set once by startUp() on the main thread before any other thread
// exists and only read afterwards; `tunelark` alone is written once more, by runWatch(),
// before watch mode starts its threads.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace tunelark {

// The field separator of record lines, U+001F.
inline constexpr std::string_view SEP = "\x1f";
// The output sample rate of audio mode, in Hz.
inline constexpr double kRate = 48000.0;
inline constexpr std::string_view kVersion = "0.1.0";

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
extern std::vector<std::string> arguments;

}  // namespace tunelark
