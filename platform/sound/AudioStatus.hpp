// Statuses of the audio seams: 0 is success, anything else a failure code. The codes are
// four-character codes read as signed 32-bit integers, so they print as the desktop audio
// services of other systems print theirs. This is the one table of them.
#pragma once

#include <cstdint>

namespace tunelark::platform {

using OSStatus = std::int32_t;

constexpr std::uint32_t fourCC(const char (&code)[5]) {
  return (static_cast<std::uint32_t>(static_cast<unsigned char>(code[0])) << 24) |
         (static_cast<std::uint32_t>(static_cast<unsigned char>(code[1])) << 16) |
         (static_cast<std::uint32_t>(static_cast<unsigned char>(code[2])) << 8) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(code[3]));
}

constexpr OSStatus statusCode(const char (&code)[5]) {
  return static_cast<OSStatus>(fourCC(code));
}

inline constexpr OSStatus kAudioOk = 0;
// No sound server answers.
inline constexpr OSStatus kAudioNotRunning = statusCode("stop");
// The server failed the request for a reason of its own.
inline constexpr OSStatus kAudioUnspecified = statusCode("what");
// The object id names nothing (any more).
inline constexpr OSStatus kAudioBadObject = statusCode("!obj");
// The object has no such property.
inline constexpr OSStatus kAudioUnknownProperty = statusCode("who?");
// The caller's buffer is too small for the property.
inline constexpr OSStatus kAudioBadPropertySize = statusCode("!siz");
// The device a description names does not exist.
inline constexpr OSStatus kAudioBadDevice = statusCode("!dev");
// The operation makes no sense in the object's state (e.g. starting without an IO proc).
inline constexpr OSStatus kAudioIllegalOperation = statusCode("nope");

}  // namespace tunelark::platform
