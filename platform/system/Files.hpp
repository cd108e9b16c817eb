// File operations beyond std::filesystem: atomic writes and folder listings with dates.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tunelark::platform {

// Writes `bytes` to `file` atomically: into a new temporary file in the same folder first,
// then renamed over `file`. False when any step fails; the temporary file is removed then.
bool writeFileAtomically(const std::filesystem::path& file, std::string_view bytes);

struct FolderEntry {
  std::filesystem::path path;
  // Modification time of the entry itself (a link is not followed), in nanoseconds since
  // 1970; absent when it cannot be read.
  std::optional<std::int64_t> modified;
};

// Every entry of `folder` (hidden ones and sub-folders included, "." and ".." left out),
// in the order the system lists them. Absent when the folder cannot be read.
std::optional<std::vector<FolderEntry>> listFolder(const std::filesystem::path& folder);

// Removes the folder `name` inside `parent` with everything in it. No link is followed: a
// link found inside is removed itself, and when `name` (or `parent`) is a link or not a
// folder, nothing is removed. False when anything stayed.
bool removeFolderTree(const std::filesystem::path& parent, const std::string& name);

}  // namespace tunelark::platform
