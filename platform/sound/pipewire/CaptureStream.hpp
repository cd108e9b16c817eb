// A capture stream on one node of the PipeWire server: a source, or a sink's monitor.
#pragma once

#include <pipewire/stream.h>
#include <spa/utils/hook.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/sound/pipewire/Client.hpp"

namespace tunelark::platform::pipewire {

struct CaptureSettings {
  std::string target;    // the node's name
  bool monitor = false;  // record what the sink plays
  std::uint32_t rate = 0;
  std::uint32_t channels = 0;
  std::uint32_t frames = 0;  // the wanted interval between deliveries, in frames
};

class CaptureStream final : public OnConnection {
 public:
  // Called with each buffer of interleaved float32 on the connection's data thread, right
  // in the graph's cycle and without the loop's lock: it must not take that lock, and
  // what it blocks on holds up this stream alone.
  using OnData = std::function<void(const void* data, std::size_t bytes)>;

  CaptureStream() = default;
  // Lock held.
  ~CaptureStream() { close(); }
  CaptureStream(const CaptureStream&) = delete;
  CaptureStream& operator=(const CaptureStream&) = delete;

  // Lock held, client ensured. Connects to the target, never to another node (not when
  // the target goes either), and waits (bounded) until the stream is linked; gives 0, or
  // a negative errno value with nothing left open.
  int open(Client& client, ThreadLoop& loop, const CaptureSettings& settings, OnData onData);
  // Lock held. Disconnects, waiting for an OnData call under way to return; no OnData call
  // follows. A second call does nothing.
  void close();
  // Any thread: the seconds between two deliveries as the server granted them (its
  // quantum for this stream), or the interval asked for until the server said.
  double interval() const { return interval_.load(std::memory_order_relaxed); }

 private:
  void abandon() override { close(); }
  static void onState(void* self, pw_stream_state old, pw_stream_state state, const char* error);
  static void onIo(void* self, std::uint32_t id, void* area, std::uint32_t size);
  static void onProcess(void* self);

  pw_stream* stream_ = nullptr;
  spa_hook listener_{};
  Client* client_ = nullptr;
  ThreadLoop* loop_ = nullptr;
  OnData onData_;
  // The graph's clock, shared with the server: set on the loop's thread, read on the data
  // thread.
  std::atomic<const void*> position_{nullptr};
  std::atomic<double> interval_{0};
};

}  // namespace tunelark::platform::pipewire
