// Cover images of songs, stored by content in coverFolder.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace tunelark {

// The most entries coverFolder keeps after a new cover was written.
inline constexpr std::size_t kCoversKept = 40;

// Where saveCover() stores `bytes`: coverFolder / (hex(fnv(bytes)) + "." +
// coverExtension()). Pure but for reading coverFolder.
std::filesystem::path coverFile(std::string_view bytes, std::string_view type);

// Stores `bytes` in coverFolder as hex(fnv(bytes)) + "." + coverExtension(), unless
// something already stands at that path, and gives the file's URL text. Writes atomically,
// then cuts the folder down to the kCoversKept newest entries. Gives the empty text for
// empty bytes, when coverFolder is empty (no safe temporary directory) or when the write
// fails. Silent. Callers serialise their calls (NowPlaying's lock).
std::string saveCover(std::string_view bytes, std::string_view type);
// saveCover() with the file that coverFile() gave for the bytes.
std::string saveCoverAt(const std::filesystem::path& file, std::string_view bytes);

// "png" when `type` contains "png" or the bytes begin 0x89 0x50, "jpg" when they begin
// 0xFF 0xD8, else "img". Pure.
std::string_view coverExtension(std::string_view bytes, std::string_view type);

// The URL text of an absolute file path: "file://" and the path, each byte outside the
// letters, digits and -._~!$&'()*+,;=:@/ percent-encoded in upper case. Pure.
std::string fileUrl(const std::filesystem::path& path);

// Removes the oldest entries of `folder` (modification time, newest first, ties in listing
// order; an unreadable time counts as the oldest) until `keep` remain. Failures are
// ignored.
void pruneFolder(const std::filesystem::path& folder, std::size_t keep);

}  // namespace tunelark
