/*
 * Records one PipeWire node and hands its samples to a callback. open() makes the stream,
 * registers it with the client and waits until a state change, signalled by onState(), shows that
 * it is linked or has failed. From then on onProcess() delivers buffers on the data thread and
 * derives the delivery interval from the clock area that onIo() publishes. close() undoes all this
 * and also serves the failure paths of open() and the client's abandon().
 */
#include "platform/sound/pipewire/CaptureStream.hpp"

#include <pipewire/keys.h>
#include <spa/node/io.h>
#include <spa/param/audio/format-utils.h>
#include <spa/pod/builder.h>

#include <algorithm>
#include <cerrno>

namespace tunelark::platform::pipewire {

namespace {

const pw_stream_events kEvents = [] {
  pw_stream_events e{};
  e.version = PW_VERSION_STREAM_EVENTS;
  return e;
}();

}  // namespace

int CaptureStream::open(Client& client, ThreadLoop& loop, const CaptureSettings& settings,
                        OnData onData) {
  // A stream still open from an earlier call is ended first, so its listener and registration are
  // not left behind.
  close();
  pw_properties* props = pw_properties_new(
      PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, "Capture", PW_KEY_NODE_NAME,
      "tunelark-helper", PW_KEY_TARGET_OBJECT, settings.target.c_str(),
      // A vanished target ends the stream: carried over to another device it could record
      // the microphone instead of the speakers.
      PW_KEY_NODE_DONT_RECONNECT, "true", nullptr);
  if (props == nullptr) return -ENOMEM;
  if (settings.monitor) pw_properties_set(props, PW_KEY_STREAM_CAPTURE_SINK, "true");
  pw_properties_setf(props, PW_KEY_NODE_LATENCY, "%u/%u", settings.frames, settings.rate);
  // The stream takes the properties, also when it fails.
  stream_ = pw_stream_new(client.core(), "tunelark-helper", props);
  if (stream_ == nullptr) return -errno;
  client_ = &client;
  loop_ = &loop;
  onData_ = std::move(onData);
  // From here on Client::drop() can end this stream through abandon() before it disconnects the
  // core the stream was made on.
  client_->add(*this);
  // The interval asked for stands until onProcess() reads the granted one: 480 frames at 48000 Hz
  // give 0.01 s.
  interval_ = static_cast<double>(settings.frames) / settings.rate;
  static const pw_stream_events events = [] {
    pw_stream_events e = kEvents;
    e.state_changed = onState;
    e.io_changed = onIo;
    e.process = onProcess;
    return e;
  }();
  pw_stream_add_listener(stream_, &listener_, &events, this);

  std::uint8_t room[512];
  spa_pod_builder builder = SPA_POD_BUILDER_INIT(room, sizeof room);
  spa_audio_info_raw info{};
  info.format = SPA_AUDIO_FORMAT_F32;
  info.rate = settings.rate;
  info.channels = settings.channels;
  if (settings.channels == 2) {
    info.position[0] = SPA_AUDIO_CHANNEL_FL;
    info.position[1] = SPA_AUDIO_CHANNEL_FR;
  } else {
    // The device's own channels, one to one.
    info.flags = SPA_AUDIO_FLAG_UNPOSITIONED;
  }
  // The built format lies in `room`, so that array has to live until pw_stream_connect() has been
  // given the params.
  const spa_pod* params[] = {spa_format_audio_raw_build(&builder, SPA_PARAM_EnumFormat, &info)};
  // Delivered on the data thread: a hop to the loop's thread would cost a wake-up and three
  // system calls for every cycle of the graph.
  const auto flags =
      static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS |
                                   PW_STREAM_FLAG_DONT_RECONNECT | PW_STREAM_FLAG_RT_PROCESS);
  int code = pw_stream_connect(stream_, PW_DIRECTION_INPUT, PW_ID_ANY, flags, params, 1);
  if (code < 0) {
    close();
    return code;
  }
  // Connecting goes on after pw_stream_connect() returns. Paused already counts as linked; error
  // and unconnected also end the wait, so that a failure is reported without using up the whole
  // time limit.
  const auto settled = [this] {
    const auto state = pw_stream_get_state(stream_, nullptr);
    return state == PW_STREAM_STATE_PAUSED || state == PW_STREAM_STATE_STREAMING ||
           state == PW_STREAM_STATE_ERROR || state == PW_STREAM_STATE_UNCONNECTED;
  };
  const bool answered = loop.waitUntil(settled);
  const auto state = pw_stream_get_state(stream_, nullptr);
  if (answered && (state == PW_STREAM_STATE_PAUSED || state == PW_STREAM_STATE_STREAMING)) {
    return 0;
  }
  code = answered ? -EIO : -ETIMEDOUT;
  close();
  return code;
}

void CaptureStream::close() {
  if (stream_ == nullptr) return;
  // Without its listener the stream can no longer call onState() while it is being destroyed. The
  // callback and the clock pointer are cleared only after the destruction, because onProcess() may
  // use both until then.
  spa_hook_remove(&listener_);
  pw_stream_destroy(stream_);
  stream_ = nullptr;
  position_ = nullptr;
  client_->remove(*this);
  client_ = nullptr;
  onData_ = nullptr;
}

void CaptureStream::onState(void* self, pw_stream_state /*old*/, pw_stream_state /*state*/,
                            const char* /*error*/) {
  static_cast<CaptureStream*>(self)->loop_->signal();
}

void CaptureStream::onIo(void* self, std::uint32_t id, void* area, std::uint32_t /*size*/) {
  if (id == SPA_IO_Position) {
    // Pairs with the acquire load in onProcess(), which runs on another thread. A null area makes
    // onProcess() keep the last interval.
    static_cast<CaptureStream*>(self)->position_.store(area, std::memory_order_release);
  }
}

void CaptureStream::onProcess(void* self) {
  auto* capture = static_cast<CaptureStream*>(self);
  pw_stream* stream = capture->stream_;
  if (const auto* position =
          static_cast<const spa_io_position*>(capture->position_.load(std::memory_order_acquire))) {
    const auto& clock = position->clock;
    // A cycle of 1024 ticks at a rate of 1/48000 lasts 1024 * 1 / 48000, about 0.0213 s. A clock
    // not yet filled in would divide by zero or give an interval of 0, so it is passed over.
    if (clock.rate.denom != 0 && clock.duration != 0) {
      capture->interval_.store(
          static_cast<double>(clock.duration) * clock.rate.num / clock.rate.denom,
          std::memory_order_relaxed);
    }
  }
  // Takes every buffer that is waiting and gives each one back, also when it held nothing to
  // deliver; buffers kept here would be missing for later cycles.
  while (pw_buffer* buffer = pw_stream_dequeue_buffer(stream)) {
    const spa_buffer* spa = buffer->buffer;
    if (spa->n_datas > 0 && spa->datas[0].data != nullptr && spa->datas[0].chunk != nullptr &&
        spa->datas[0].maxsize > 0) {
      const spa_data& data = spa->datas[0];
      // Keeps the range inside the mapped memory whatever the chunk says: with maxsize 4096,
      // offset 5096 becomes 1000, and a size of 4000 is cut to 3096.
      const std::uint32_t offset = data.chunk->offset % data.maxsize;
      const std::uint32_t size = std::min(data.chunk->size, data.maxsize - offset);
      if (size > 0 && capture->onData_) {
        capture->onData_(static_cast<const std::uint8_t*>(data.data) + offset, size);
      }
    }
    pw_stream_queue_buffer(stream, buffer);
  }
}

}  // namespace tunelark::platform::pipewire
