// The connection to the PipeWire server with a current picture of its audio devices and
// of the defaults its session manager chose, kept up to date by the registry's events and
// the "default" metadata object.
#pragma once

#include <pipewire/core.h>
#include <pipewire/extensions/metadata.h>
#include <pipewire/node.h>
#include <spa/utils/hook.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/sound/pipewire/ThreadLoop.hpp"

namespace tunelark::platform::pipewire {

struct Device {
  bool sink = false;     // else a source
  std::uint32_t id = 0;  // the server's global id
  std::string name;      // node.name, the persistent name
  std::string description;
  std::uint32_t rate = 0;
  std::uint32_t channels = 0;
};

// Something that lives on the connection and must go before it (a stream).
class OnConnection {
 public:
  // Lock held: the connection is about to go; let go of everything made on it.
  virtual void abandon() = 0;

 protected:
  ~OnConnection() = default;
};

class Client {
 public:
  explicit Client(ThreadLoop& loop) : loop_(loop) {}
  // Lock held.
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Lock held, not on the loop's thread. Gives true when a live connection with a loaded
  // picture exists, making one first when there is none or the last one died; false when
  // the server does not answer within the bound, and then no connection is kept. Binds
  // the defaults afresh when they have said nothing for a second (see heardDefaults_).
  bool ensure();
  // Lock held: every sink (or source), in the order the server made them.
  std::vector<const Device*> devices(bool sink) const;
  // Lock held: the default sink, or the default source unless it names a sink (whose
  // monitor would record the speakers); null when the server names none that it has.
  const Device* defaultDevice(bool sink) const;
  // Any thread, no lock: the default sink's (or source's) id and the epoch of its
  // connection, as of the last change seen on a connection that has not died.
  struct KnownDefault {
    std::uint32_t epoch;
    std::uint32_t id;
  };
  std::optional<KnownDefault> knownDefault(bool sink) const;
  // Lock held; valid after ensure() gave true.
  pw_core* core() const { return core_; }
  // Counts connections; a device id made under one never names a device of another.
  std::uint32_t epoch() const { return epoch_; }
  // Lock held: why the last connection failed or died.
  std::string lastError() const { return errorText(error_); }
  // Lock held: `user` is abandoned before this connection goes, until it is removed.
  void add(OnConnection& user) { users_.insert(&user); }
  void remove(OnConnection& user) { users_.erase(&user); }

 private:
  struct Node {
    Client* client = nullptr;
    Device device;
    pw_proxy* proxy = nullptr;
    spa_hook listener{};
    // The server's count of objects made: ids are reused, serials never.
    std::uint64_t serial = 0;
    std::uint32_t enumRate = 0, enumChannels = 0, setRate = 0, setChannels = 0;
    std::uint32_t propRate = 0, propChannels = 0;
  };

  void drop();
  void sync();
  void publishDefaults();
  void bindNode(std::uint32_t id, std::uint64_t serial, bool sink);
  void bindMetadata(std::uint32_t id);
  void dropMetadata();
  static void onDone(void* self, std::uint32_t id, int seq);
  static void onError(void* self, std::uint32_t id, int seq, int res, const char* message);
  static void onGlobal(void* self, std::uint32_t id, std::uint32_t permissions, const char* type,
                       std::uint32_t version, const spa_dict* props);
  static void onGlobalRemove(void* self, std::uint32_t id);
  // The device's format from what is known of the node.
  static void settle(Node& node);
  static void onNodeInfo(void* node, const pw_node_info* info);
  static void onNodeParam(void* node, int seq, std::uint32_t id, std::uint32_t index,
                          std::uint32_t next, const spa_pod* param);
  static int onProperty(void* self, std::uint32_t subject, const char* key, const char* type,
                        const char* value);

  ThreadLoop& loop_;
  pw_context* context_ = nullptr;
  pw_core* core_ = nullptr;
  pw_registry* registry_ = nullptr;
  spa_hook coreListener_{}, registryListener_{}, metadataListener_{};
  pw_proxy* metadata_ = nullptr;
  std::uint32_t metadataId_ = 0;
  // Whether the bound defaults have said anything, and since when they are bound: bound
  // while the session manager is still setting them up (PipeWire 1.4 with WirePlumber
  // 0.5, right after it starts), they may never tell what it then chooses.
  bool heardDefaults_ = false;
  std::chrono::steady_clock::time_point metadataBound_{};
  std::map<std::uint32_t, std::unique_ptr<Node>> nodes_;
  std::string defaultSink_, defaultSource_;
  std::set<OnConnection*> users_;
  std::uint32_t epoch_ = 0;
  int syncs_ = 0;     // round trips still to come before the picture is loaded
  int pending_ = -1;  // the sequence number of the round trip in flight
  bool loaded_ = false;
  bool dead_ = false;
  int error_ = 0;
  // The epoch in the high half and the id in the low; 0 when none (epochs start at 1).
  std::atomic<std::uint64_t> knownSink_{0};
  std::atomic<std::uint64_t> knownSource_{0};
};

}  // namespace tunelark::platform::pipewire
