// Mixing a tap's buffer list down to one channel: the plain mean of all channels, whether
// they come interleaved in one buffer or one per buffer.
#pragma once

#include <optional>
#include <vector>

#include "platform/sound/ProcessTaps.hpp"

namespace tunelark {

// Writes the mix into `mono`, sized to the first buffer's frames; the caller keeps it from
// one cycle to the next so that a cycle allocates nothing. False, with `mono` untouched,
// when nothing is to be delivered for this cycle (no buffer, or an empty first buffer).
// Samples that are not floats give zeros, one per 4 bytes of a frame.
bool downmix(const platform::AudioBufferList* list, bool isFloat, std::vector<float>& mono);

// The same into a new vector: absent when nothing is to be delivered.
std::optional<std::vector<float>> downmix(const platform::AudioBufferList* list, bool isFloat);

}  // namespace tunelark
