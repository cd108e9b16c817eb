// Mixing a tap's buffer list down to one channel: the plain mean of all channels, whether
// they come interleaved in one buffer or one per buffer.
#pragma once

#include <optional>
#include <vector>

#include "platform/ProcessTaps.hpp"

namespace tunelark {

// Absent when nothing is to be delivered for this cycle (no buffer, or an empty first
// buffer). Samples that are not floats give zeros, one per 4 bytes of a frame.
std::optional<std::vector<float>> downmix(const platform::AudioBufferList* list, bool isFloat);

}  // namespace tunelark
