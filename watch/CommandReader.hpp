// The thread that serves the parent's requests in watch mode.
#pragma once

#include <cstddef>
#include <memory>

namespace tunelark {

class NowPlaying;

// The longest request line that is served; a longer one is discarded up to its line feed,
// without an answer.
inline constexpr std::size_t kRequestLimit = std::size_t{1} << 20;

// Reads request lines from `fd` and answers each before reading the next: "read" with its
// "R" lines and "E" as one block, "pos" with one "P" line (the player echoed with its
// line-break-like characters replaced by spaces), "ctl" with nothing. Ends the
// whole process with status 0 when `fd` reaches its end. Runs on its own thread; never
// holds the now-playing lock while it writes.
[[noreturn]] void serveRequests(int fd, const std::shared_ptr<NowPlaying>& nowPlaying);

}  // namespace tunelark
