// The adapter's command line after the framework folder: a command and its options.
#pragma once

#include <chrono>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tunelark::adapter {

enum class Command { kStream, kGet, kSend };

// Transport commands in the order of their codes 0 to 5.
enum class Transport { kPlay, kPause, kPlayPause, kStop, kNext, kPrevious };

struct Options {
  Command command = Command::kGet;
  bool micros = false;
  bool artwork = true;
  std::chrono::milliseconds debounce{0};
  Transport transport = Transport::kPlayPause;
};

// Parses `args` (command first). On a mistake gives nothing and sets `why` to a short
// message for standard error.
std::optional<Options> parseOptions(std::span<const std::string_view> args, std::string& why);

// The MPRIS method of a transport command: "Play", "Pause", "PlayPause", ...
std::string_view methodOf(Transport transport);

}  // namespace tunelark::adapter
