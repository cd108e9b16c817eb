// The connection to the sound server with a current picture of its devices and defaults,
// kept up to date by a subscription to the server's change events.
#pragma once

#include <pulse/context.h>
#include <pulse/introspect.h>

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/sound/pulse/Mainloop.hpp"

namespace tunelark::platform::pulse {

struct Device {
  bool sink = false;  // else a source
  std::uint32_t index = 0;
  std::string name;  // the persistent name
  std::string description;
  std::string monitorName;  // sinks: the source that records what they play
  bool isMonitor = false;   // sources: the monitor of a sink
  std::uint32_t rate = 0;
  std::uint8_t channels = 0;
};

struct Snapshot {
  std::vector<Device> sinks;    // index order
  std::vector<Device> sources;  // index order, monitors included
  std::string defaultSink;
  std::string defaultSource;
};

class Client {
 public:
  explicit Client(Mainloop& loop) : loop_(loop) {}
  // Lock held.
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Lock held. Gives true when a live connection with a loaded snapshot exists, making one
  // first when there is none or the last one failed; false when the server does not
  // answer within the bound (a second for a new connection), and then no connection is
  // kept.
  bool ensure();
  // Lock held, not on the loop's thread. Makes a new connection unless a stream uses this
  // one, and gives ensure()'s answer. PipeWire's server can keep a connection's defaults
  // stale after its session manager restarts, while a new connection sees them.
  bool renew();
  // Lock held; the streams open on this connection, counted by RecordStream.
  void streamOpened() { ++streams_; }
  void streamClosed() { --streams_; }
  // Lock held: the default sink, or the default source unless it is a sink's monitor (which
  // would record the speakers); null when the server names none that it has.
  const Device* defaultDevice(bool sink) const;
  // Any thread, no lock: the default sink's (or non-monitor source's) index and the epoch
  // of its connection, as of the last snapshot of a connection that has not failed.
  struct KnownDefault {
    std::uint32_t epoch;
    std::uint32_t index;
  };
  std::optional<KnownDefault> knownDefault(bool sink) const;
  // Lock held; valid after ensure() gave true.
  pa_context* context() const { return context_; }
  const Snapshot& snapshot() const { return snapshot_; }
  // Counts connections; a device id made under one never names a device of another.
  std::uint32_t epoch() const { return epoch_; }
  // Lock held; the last error of the connection, or "connection refused" without one.
  std::string lastError() const;

 private:
  void drop();
  void refresh();
  static void onState(pa_context* context, void* self);
  static void onEvent(pa_context* context, pa_subscription_event_type_t type, std::uint32_t index,
                      void* self);
  static void onServer(pa_context* context, const pa_server_info* info, void* self);
  static void onSink(pa_context* context, const pa_sink_info* info, int eol, void* self);
  static void onSource(pa_context* context, const pa_source_info* info, int eol, void* self);
  void finishPart();
  // Lock held: the defaults of the snapshot, or none, for knownDefault().
  void publishDefaults(bool live);

  Mainloop& loop_;
  pa_context* context_ = nullptr;
  std::uint32_t epoch_ = 0;
  Snapshot snapshot_;
  bool loaded_ = false;
  int streams_ = 0;
  // The epoch in the high half and the index in the low; 0 when none (epochs start at 1).
  std::atomic<std::uint64_t> knownSink_{0};
  std::atomic<std::uint64_t> knownSource_{0};
  // A refresh in flight: the parts still to come, and whether an event arrived meanwhile.
  Snapshot next_;
  int pending_ = 0;
  bool dirty_ = false;
};

}  // namespace tunelark::platform::pulse
