// Small pieces shared by the session-bus clients of platform/ (GNOME Shell, KWin).
#pragma once

#include <systemd/sd-bus.h>

#include <chrono>
#include <cstdint>

namespace tunelark::platform::detail {

// A time limit as sd-bus takes it.
inline std::uint64_t busMicros(std::chrono::milliseconds limit) {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::microseconds>(limit).count());
}

// Frees what one call holds, whichever way it ends.
struct BusCallParts {
  sd_bus_message* call = nullptr;
  sd_bus_message* reply = nullptr;
  sd_bus_error error = SD_BUS_ERROR_NULL;
  BusCallParts() = default;
  BusCallParts(const BusCallParts&) = delete;
  BusCallParts& operator=(const BusCallParts&) = delete;
  ~BusCallParts() {
    sd_bus_error_free(&error);
    sd_bus_message_unref(reply);
    sd_bus_message_unref(call);
  }
};

}  // namespace tunelark::platform::detail
