// Blocking reads of an input stream, such as the parent's requests on standard input.
#pragma once

#include <span>
#include <string_view>

namespace tunelark::platform {

inline constexpr int kStandardInput = 0;

// Waits until `fd` has bytes and gives those that fit in `buffer`; empty at the end of
// input or on a read error. Interrupted reads are retried.
std::string_view readSome(int fd, std::span<char> buffer);

}  // namespace tunelark::platform
