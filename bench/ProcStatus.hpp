// Reading a process's figures from /proc, for the benchmarks.
#pragma once

#include <sys/types.h>

#include <fstream>
#include <string>

namespace tunelark::bench {

// A line of /proc/<pid>/status, such as "VmHWM:     3120 kB"; "KEY: ?" when it is missing.
inline std::string statusLine(pid_t pid, const std::string& key) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with(key + ":")) return line;
  }
  return key + ": ?";
}

}  // namespace tunelark::bench
