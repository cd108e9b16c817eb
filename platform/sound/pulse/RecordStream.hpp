// A record stream on one source of the sound server.
#pragma once

#include <pulse/stream.h>

#include <cstddef>
#include <functional>
#include <string>

#include "platform/sound/pulse/Client.hpp"

namespace tunelark::platform::pulse {

class RecordStream {
 public:
  // Called on the loop's thread, lock held, with each fragment; holes are left out.
  using OnData = std::function<void(const void* data, std::size_t bytes)>;

  RecordStream() = default;
  // Lock held.
  ~RecordStream() { close(); }
  RecordStream(const RecordStream&) = delete;
  RecordStream& operator=(const RecordStream&) = delete;

  // Lock held, client ensured. Connects to `source` and waits (bounded) until the stream
  // records; gives 0, or a library error code with nothing left open.
  int open(Client& client, Mainloop& loop, const std::string& source, const pa_sample_spec& spec,
           std::uint32_t fragmentBytes, pa_stream_flags_t flags, OnData onData);
  // Lock held. Disconnects; no OnData call follows. A second call does nothing.
  void close();
  // Lock held, after a successful open(): the seconds of sound in one fragment as the
  // server granted it (a source with a long fixed latency grants its own, whatever was
  // asked); 0 when not open or not known.
  double interval() const;

 private:
  static void onState(pa_stream* stream, void* self);
  static void onRead(pa_stream* stream, std::size_t bytes, void* self);

  pa_stream* stream_ = nullptr;
  Client* client_ = nullptr;
  Mainloop* loop_ = nullptr;
  OnData onData_;
};

}  // namespace tunelark::platform::pulse
