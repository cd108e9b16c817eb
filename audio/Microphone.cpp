/*
 * Opens the default input through an audio engine and turns each buffer its tap delivers into mono
 * samples for the caller's callback. open() checks the device and its format, installs the tap,
 * then starts the engine; from then on each delivery runs mixToMono and the callback without
 * touching the Microphone object. stop() takes out the tap first and then stops the engine.
 */
#include "audio/Microphone.hpp"

#include "audio/DeviceQueries.hpp"

namespace tunelark {

using namespace platform;

namespace {

constexpr std::uint32_t kBus = 0;
constexpr std::uint32_t kTapFrames = 2048;

// The mean of interleaved frames of a channel count known at compile time, which lets the
// compiler vectorize it; the same arithmetic, in the same order, as the loop over channels.
template <std::uint32_t kChannels>
void meanOfFrames(const float* __restrict samples, std::size_t frames, float* __restrict mono) {
  for (std::size_t j = 0; j < frames; ++j) {
    float sum = 0.0f;
    for (std::uint32_t c = 0; c < kChannels; ++c) sum = samples[kChannels * j + c] + sum;
    mono[j] = kChannels == 1 ? sum : sum / static_cast<float>(kChannels);
  }
}

}  // namespace

// Outside the packed case, each channel is added over the whole buffer in turn and the sums are
// divided once at the end; with 0 channels the result stays all zeros.
std::optional<std::vector<float>> mixToMono(const AudioPCMBuffer& buffer) {
  if (buffer.floatChannelData == nullptr) return std::nullopt;
  const std::uint32_t frames = buffer.frameLength;
  const std::uint32_t channels = buffer.format.channelCount;
  const bool interleaved = buffer.format.isInterleaved;
  const std::size_t stride = buffer.stride;
  std::vector<float> mono(frames, 0.0f);
  // The microphones there are: one or two channels, packed.
  if (interleaved && stride == channels && (channels == 1 || channels == 2)) {
    if (channels == 1) {
      meanOfFrames<1>(buffer.floatChannelData[0], frames, mono.data());
    } else {
      meanOfFrames<2>(buffer.floatChannelData[0], frames, mono.data());
    }
    return mono;
  }
  for (std::uint32_t c = 0; c < channels; ++c) {
    // Interleaved channels share one array, offset by c: with stride 2, frame 3 of channel 1 is at
    // index 1 + 2 * 3 = 7. Otherwise each channel has its own array.
    const float* samples =
        interleaved ? buffer.floatChannelData[0] + c : buffer.floatChannelData[c];
    for (std::uint32_t j = 0; j < frames; ++j) mono[j] = samples[stride * j] + mono[j];
  }
  if (frames > 0 && channels != 0 && channels != 1) {
    const auto divisor = static_cast<float>(channels);
    for (auto& sample : mono) sample /= divisor;
  }
  return mono;
}

std::unique_ptr<Microphone> Microphone::open(AudioObjects& objects, AudioEngines& engines,
                                             OnSamples onSamples, std::string& why) {
  std::unique_ptr<Microphone> self(new Microphone(engines.makeEngine()));
  const auto device = defaultDevice(objects, false);
  if (!device) {
    why = "no input device";
    return nullptr;
  }
  const AudioFormat format = self->engine_->inputFormatForBus(kBus);
  // Written as !(rate > 0) so that a NaN rate is refused as well as zero and negative ones.
  if (format.channelCount == 0 || !(format.sampleRate > 0)) {
    why = deviceName(objects, *device) + " gives no sound";
    return nullptr;
  }
  // The block holds only the callback, never the source object.
  self->engine_->installTapOnBus(
      kBus, kTapFrames, format,
      [onSamples = std::move(onSamples)](const AudioPCMBuffer& buffer, double /*when*/) {
        // A buffer without float data is skipped. The rate handed on is the buffer's own, not the
        // one read in open().
        auto mono = mixToMono(buffer);
        if (mono) onSamples(std::move(*mono), buffer.format.sampleRate);
      });
  std::string error;
  if (!self->engine_->startAndReturnError(error)) {
    // The tap went in before the start, so a failed start has to take it out again.
    self->engine_->removeTapOnBus(kBus);
    why = deviceName(objects, *device) + " would not start (" + error + ")";
    return nullptr;
  }
  self->interval_ = self->engine_->deliveryInterval();
  self->said_ = deviceName(objects, *device) + ", " +
                std::to_string(static_cast<std::int64_t>(format.sampleRate)) + " Hz, " +
                std::to_string(format.channelCount) + " channels";
  return self;
}

void Microphone::stop() {
  engine_->removeTapOnBus(kBus);
  engine_->stop();
}

}  // namespace tunelark
