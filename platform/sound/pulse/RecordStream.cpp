/*
 * Opens a libpulse record stream, waits until the server accepts or refuses it, then pushes its
 * data to the caller's handler. Both callbacks registered in open() carry `this`, so the object
 * must stay in place while the stream exists: onState wakes the wait in open(), onRead feeds
 * onData_. Failures after the stream is created end in close(), which also runs first in open(),
 * so one object can be opened again.
 */
#include "platform/sound/pulse/RecordStream.hpp"

#include <pulse/error.h>

#include "platform/sound/pulse/PulseLibrary.hpp"

namespace tunelark::platform::pulse {

int RecordStream::open(Client& client, Mainloop& loop, const std::string& source,
                       const pa_sample_spec& spec, std::uint32_t fragmentBytes,
                       pa_stream_flags_t flags, OnData onData) {
  close();
  loop_ = &loop;
  stream_ = pulse().pa_stream_new(client.context(), "tunelark-helper", &spec, nullptr);
  if (stream_ == nullptr) return pulse().pa_context_errno(client.context());
  client_ = &client;
  // Paired with streamClosed() in close(), which returns early while stream_ is null, so a stream
  // that was never created is not reported closed.
  client_->streamOpened();
  onData_ = std::move(onData);
  pulse().pa_stream_set_state_callback(stream_, onState, this);
  pulse().pa_stream_set_read_callback(stream_, onRead, this);
  pa_buffer_attr attributes{};
  // The value -1 leaves a field to the server; only fragsize is chosen here.
  attributes.maxlength = static_cast<std::uint32_t>(-1);
  attributes.tlength = static_cast<std::uint32_t>(-1);
  attributes.prebuf = static_cast<std::uint32_t>(-1);
  attributes.minreq = static_cast<std::uint32_t>(-1);
  attributes.fragsize = fragmentBytes;
  if (pulse().pa_stream_connect_record(stream_, source.c_str(), &attributes, flags) < 0) {
    // Read before close(), whose own library calls could change the context's error.
    const int code = pulse().pa_context_errno(client.context());
    close();
    return code == 0 ? PA_ERR_UNKNOWN : code;
  }
  // Failure and termination count as settled too, so a refusal returns at once instead of running
  // into the timeout.
  const auto settled = [this] {
    const auto state = pulse().pa_stream_get_state(stream_);
    return state == PA_STREAM_READY || state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED;
  };
  const bool answered = loop.waitUntil(settled);
  if (answered && pulse().pa_stream_get_state(stream_) == PA_STREAM_READY) return 0;
  int code = answered ? pulse().pa_context_errno(client.context()) : PA_ERR_TIMEOUT;
  if (code == 0) code = PA_ERR_UNKNOWN;
  close();
  return code;
}

void RecordStream::close() {
  if (stream_ == nullptr) return;
  // Callbacks go first, since disconnecting changes the state and would call onState.
  pulse().pa_stream_set_state_callback(stream_, nullptr, nullptr);
  pulse().pa_stream_set_read_callback(stream_, nullptr, nullptr);
  if (pulse().pa_stream_get_state(stream_) == PA_STREAM_READY ||
      pulse().pa_stream_get_state(stream_) == PA_STREAM_CREATING) {
    pulse().pa_stream_disconnect(stream_);
  }
  pulse().pa_stream_unref(stream_);
  stream_ = nullptr;
  client_->streamClosed();
  client_ = nullptr;
  onData_ = nullptr;
}

double RecordStream::interval() const {
  if (stream_ == nullptr) return 0;
  const pa_buffer_attr* granted = pulse().pa_stream_get_buffer_attr(stream_);
  const pa_sample_spec* spec = pulse().pa_stream_get_sample_spec(stream_);
  if (granted == nullptr || spec == nullptr ||
      granted->fragsize == static_cast<std::uint32_t>(-1)) {
    return 0;
  }
  // For 7680 bytes of stereo float at 48000 Hz: 960 frames, 20000 microseconds, 0.02.
  return static_cast<double>(pulse().pa_bytes_to_usec(granted->fragsize, spec)) / 1e6;
}

void RecordStream::onState(pa_stream* /*stream*/, void* self) {
  static_cast<RecordStream*>(self)->loop_->signal();
}

void RecordStream::onRead(pa_stream* stream, std::size_t /*bytes*/, void* self) {
  auto* record = static_cast<RecordStream*>(self);
  // Peek until it finds nothing, without asking how much is readable first: every call
  // into the library makes a system call (its check for a fork).
  for (;;) {
    const void* data = nullptr;
    std::size_t size = 0;
    if (pulse().pa_stream_peek(stream, &data, &size) < 0 || size == 0) return;
    // A hole (no data for a stretch) is dropped; the reader's silence fill covers it.
    if (data != nullptr && record->onData_) record->onData_(data, size);
    // Holes need the drop too, or the next peek would return the same one again.
    pulse().pa_stream_drop(stream);
    if (record->stream_ != stream) return;
  }
}

}  // namespace tunelark::platform::pulse
