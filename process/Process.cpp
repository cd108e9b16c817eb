/*
 * Defines the process-wide values: paths, strings and arguments start empty, and `tunelark` starts
 * at 0, no watched process.
 */
#include "process/Process.hpp"

namespace tunelark {

std::mutex outputLock;
std::filesystem::path here;
std::string adapterLibrary;
std::string adapterScript;
std::filesystem::path tempFolder;
std::filesystem::path tempFolderRefused;
std::filesystem::path coverFolder;
std::int32_t tunelark = 0;
std::string sandboxApplication;
std::vector<std::string> arguments;

}  // namespace tunelark
