// The thread that serves the parent's requests in watch mode.
#pragma once

#include <memory>

namespace tunelark {

class NowPlaying;

// Reads request lines from `fd` and answers each before reading the next: "read" with its
// "R" lines and "E" as one block, "pos" with one "P" line, "ctl" with nothing. Ends the
// whole process with status 0 when `fd` reaches its end. Runs on its own thread; never
// holds the now-playing lock while it writes.
[[noreturn]] void serveRequests(int fd, const std::shared_ptr<NowPlaying>& nowPlaying);

}  // namespace tunelark
