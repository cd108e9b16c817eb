// The record-line format: a one-letter tag and fields joined by SEP, one record a line.
#pragma once

#include <string_view>

namespace tunelark {

// The field separator of record lines (and of the parent's requests), U+001F.
inline constexpr std::string_view SEP = "\x1f";

// The tags of the records watch mode writes.
inline constexpr std::string_view kTagHello = "H";       // the version
inline constexpr std::string_view kTagNote = "L";        // one free text
inline constexpr std::string_view kTagNowPlaying = "N";  // the now-playing record
inline constexpr std::string_view kTagFullScreen = "F";  // none, or four edges
inline constexpr std::string_view kTagReadResult = "R";  // the now-playing record
inline constexpr std::string_view kTagReadEnd = "E";     // none
inline constexpr std::string_view kTagPosition = "P";    // player, track, microseconds

}  // namespace tunelark
