/*
 * Turns the command line into Options, or into one message about the first mistake found. The
 * first argument picks the command; send then takes its code and returns at once, while stream and
 * get go on to the option loop, where a repeated option simply overwrites the earlier value.
 */
#include "adapter/core/Options.hpp"

#include <charconv>

namespace tunelark::adapter {

namespace {

// A decimal number without sign, within [0, limit].
std::optional<long> number(std::string_view text, long limit) {
  long value = 0;
  const auto end = text.data() + text.size();
  const auto result = std::from_chars(text.data(), end, value);
  // from_chars stops at the first character it cannot use, so the comparison with end is what
  // refuses "12x"; a number too large for long shows up in ec.
  if (text.empty() || result.ec != std::errc() || result.ptr != end || value < 0 || value > limit) {
    return std::nullopt;
  }
  return value;
}

}  // namespace

std::optional<Options> parseOptions(std::span<const std::string_view> args, std::string& why) {
  if (args.empty()) {
    why =
        "usage: stream [--micros] [--debounce=MS] [--no-artwork] | get [--micros] "
        "[--no-artwork] | send CODE";
    return std::nullopt;
  }
  Options options;
  const std::string_view command = args[0];
  if (command == "stream") {
    options.command = Command::kStream;
  } else if (command == "get") {
    options.command = Command::kGet;
  } else if (command == "send") {
    options.command = Command::kSend;
    // The limit of 5 keeps the cast below within the enumerators of Transport, whose order
    // therefore must not change: code 3 becomes kStop.
    const auto code = args.size() == 2 ? number(args[1], 5) : std::nullopt;
    if (!code) {
      why = "send needs one code from 0 to 5";
      return std::nullopt;
    }
    options.transport = static_cast<Transport>(*code);
    return options;
  } else {
    why = "unknown command " + std::string(command);
    return std::nullopt;
  }
  for (const std::string_view option : args.subspan(1)) {
    constexpr std::string_view kDebounce = "--debounce=";
    if (option == "--micros") {
      options.micros = true;
    } else if (option == "--no-artwork") {
      options.artwork = false;
    } else if (options.command == Command::kStream && option.starts_with(kDebounce)) {
      // Only stream gets here; with get the same option ends as unknown. At most one hour is
      // accepted, and an empty number is refused.
      const auto ms = number(option.substr(kDebounce.size()), 3'600'000);
      if (!ms) {
        why = "bad debounce " + std::string(option.substr(kDebounce.size()));
        return std::nullopt;
      }
      options.debounce = std::chrono::milliseconds(*ms);
    } else {
      why = "unknown option " + std::string(option);
      return std::nullopt;
    }
  }
  return options;
}

std::string_view methodOf(Transport transport) {
  switch (transport) {
    case Transport::kPlay:
      return "Play";
    case Transport::kPause:
      return "Pause";
    case Transport::kPlayPause:
      return "PlayPause";
    case Transport::kStop:
      return "Stop";
    case Transport::kNext:
      return "Next";
    case Transport::kPrevious:
      return "Previous";
  }
  // Reached only by a value outside the enumerators, since each case above returns.
  return "PlayPause";
}

}  // namespace tunelark::adapter
