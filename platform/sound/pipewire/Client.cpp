/*
 * Keeps one connection to the PipeWire server and a live picture of its sinks, sources and default
 * devices. ensure() connects, or reconnects after an error, and waits while the registry's
 * announcements bind nodes and the "default" metadata, whose own events fill in names, formats and
 * defaults. Changes that can affect a default end in publishDefaults(), which packs the result
 * into atomics that knownDefault() reads without touching the rest of the state. Errors only mark
 * the connection dead; drop() takes it down, users first and core last.
 */
#include "platform/sound/pipewire/Client.hpp"

#include <pipewire/pipewire.h>
#include <spa/param/format.h>
#include <spa/param/param.h>
#include <spa/pod/iter.h>
#include <spa/utils/json.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <utility>

namespace tunelark::platform::pipewire {

namespace {

const char* lookUp(const spa_dict* props, const char* key) {
  return props == nullptr ? nullptr : spa_dict_lookup(props, key);
}

bool classIs(const char* mediaClass, const char* prefix) {
  if (mediaClass == nullptr) return false;
  const std::size_t length = std::strlen(prefix);
  // "Audio/Source" and "Audio/Source/Virtual" are sources; "Audio/SourceX" is not.
  return std::strncmp(mediaClass, prefix, length) == 0 &&
         (mediaClass[length] == '\0' || mediaClass[length] == '/');
}

// The value under "name" of a default's JSON value ({"name": "..."}), or empty.
std::string nameIn(const char* json) {
  if (json == nullptr) return {};
  spa_json outer, object;
  spa_json_init(&outer, json, std::strlen(json));
  if (spa_json_enter_object(&outer, &object) <= 0) return {};
  char key[64];
  // Keys and values alternate, so the value of any other key has to be stepped over before the
  // next key is read. Broken JSON or an object without "name" ends as an empty name, which means
  // no default.
  while (spa_json_get_string(&object, key, sizeof key) > 0) {
    if (std::strcmp(key, "name") == 0) {
      std::string name(1024, '\0');
      if (spa_json_get_string(&object, name.data(), static_cast<int>(name.size())) <= 0) return {};
      // Cuts the buffer to the text's length; with the zeros left in it, the name would equal no
      // device's name.
      name.resize(std::strlen(name.c_str()));
      return name;
    }
    const char* value = nullptr;
    if (spa_json_next(&object, &value) <= 0) return {};
  }
  return {};
}

// A format's value for `key` (its default, when it is a choice), or 0.
std::uint32_t intIn(const spa_pod* format, std::uint32_t key) {
  const spa_pod_prop* prop = spa_pod_find_prop(format, nullptr, key);
  if (prop == nullptr) return 0;
  std::uint32_t count = 0, choice = 0;
  const spa_pod* value = spa_pod_get_values(&prop->value, &count, &choice);
  std::int32_t number = 0;
  // 0 stands for "not given" in settle(), so a value that is no integer or not positive is
  // reported the same way as a missing one.
  if (count == 0 || spa_pod_get_int(value, &number) < 0 || number <= 0) return 0;
  return static_cast<std::uint32_t>(number);
}

}  // namespace

// The connection was made from the context, so it goes first.
Client::~Client() {
  drop();
  if (context_ != nullptr) pw_context_destroy(context_);
}

void Client::drop() {
  // Walks a copy, because a capture stream's abandon() calls remove() on this client while the
  // loop runs. The users go before the core because their streams were made on it.
  for (auto* user : std::set<OnConnection*>(users_)) user->abandon();
  users_.clear();
  dropMetadata();
  for (auto& [id, node] : nodes_) {
    // The hook is a member of the node and linked into the proxy's listener list, so it is
    // unlinked before either of them is freed.
    spa_hook_remove(&node->listener);
    pw_proxy_destroy(node->proxy);
  }
  nodes_.clear();
  if (registry_ != nullptr) {
    spa_hook_remove(&registryListener_);
    pw_proxy_destroy(reinterpret_cast<pw_proxy*>(registry_));
    registry_ = nullptr;
  }
  if (core_ != nullptr) {
    spa_hook_remove(&coreListener_);
    pw_core_disconnect(core_);
    core_ = nullptr;
  }
  loaded_ = false;
  dead_ = false;
  syncs_ = 0;
  pending_ = -1;
  // loaded_ is false by now, so this publishes "nothing known" for both directions.
  publishDefaults();
}

bool Client::ensure() {
  if (core_ != nullptr && loaded_ && !dead_) {
    // The metadata was bound over a second ago and has not sent a single property, so it is bound
    // afresh. That restarts the clock, which limits the retries to about one a second; no default
    // is lost, as none was heard.
    if (metadata_ != nullptr && !heardDefaults_ &&
        std::chrono::steady_clock::now() - metadataBound_ > std::chrono::seconds(1)) {
      bindMetadata(metadataId_);
    }
    return true;
  }
  // Clears what a dead or half-made connection left behind. The context stays and serves the next
  // connection.
  drop();
  if (context_ == nullptr) {
    context_ = pw_context_new(loop_.loop(), nullptr, 0);
    if (context_ == nullptr) {
      error_ = -errno;
      return false;
    }
  }
  core_ = pw_context_connect(context_, nullptr, 0);
  if (core_ == nullptr) {
    error_ = -errno;
    return false;
  }
  // Ids are given anew on each connection. The number published beside them lets a reader tell id
  // 52 of this connection from id 52 of the one before.
  ++epoch_;
  static const pw_core_events coreEvents = [] {
    pw_core_events e{};
    e.version = PW_VERSION_CORE_EVENTS;
    e.done = onDone;
    e.error = onError;
    return e;
  }();
  pw_core_add_listener(core_, &coreListener_, &coreEvents, this);
  registry_ = pw_core_get_registry(core_, PW_VERSION_REGISTRY, 0);
  if (registry_ == nullptr) {
    error_ = -errno;
    drop();
    return false;
  }
  static const pw_registry_events registryEvents = [] {
    pw_registry_events e{};
    e.version = PW_VERSION_REGISTRY_EVENTS;
    e.global = onGlobal;
    e.global_remove = onGlobalRemove;
    return e;
  }();
  pw_registry_add_listener(registry_, &registryListener_, &registryEvents, this);
  // The first round trip brings every global, whose binding the second one answers.
  syncs_ = 2;
  sync();
  // onDone() and onError() signal the loop when they change these flags. On an error onError() has
  // already stored the cause; only a timeout needs one here, and it must be stored before drop()
  // resets dead_.
  if (!loop_.waitUntil([this] { return loaded_ || dead_; }) || dead_) {
    if (!dead_) error_ = -ETIMEDOUT;
    drop();
    return false;
  }
  return true;
}

void Client::sync() {
  // The server answers in order, so the reply with this number comes after the events of all
  // earlier requests. onDone() ignores replies with any other number.
  pending_ = pw_core_sync(core_, PW_ID_CORE, 0);
}

// The pointers lead into nodes_ and stay valid only until that node is removed or the connection
// dropped, so they are for use under the loop's lock.
std::vector<const Device*> Client::devices(bool sink) const {
  std::vector<const Node*> found;
  for (const auto& [id, node] : nodes_) {
    if (node->device.sink == sink) found.push_back(node.get());
  }
  // In the order the server made them, as PulseAudio lists them: an id freed by a device
  // that went is given to the next one made.
  std::sort(found.begin(), found.end(), [](const Node* a, const Node* b) {
    // A device with serial 60 and id 55 comes before one with serial 80 and id 40. The id decides
    // only between equal serials, such as the 0 of nodes that gave none.
    return std::pair(a->serial, a->device.id) < std::pair(b->serial, b->device.id);
  });
  std::vector<const Device*> devices;
  for (const Node* node : found) devices.push_back(&node->device);
  return devices;
}

const Device* Client::defaultDevice(bool sink) const {
  const std::string& name = sink ? defaultSink_ : defaultSource_;
  // Without this check an empty default would match a node whose name has not arrived yet.
  if (name.empty()) return nullptr;
  for (const auto& [id, node] : nodes_) {
    if (node->device.name != name) continue;
    // A source named by a sink's name is that sink's monitor: no input device.
    return node->device.sink == sink ? &node->device : nullptr;
  }
  return nullptr;
}

std::optional<Client::KnownDefault> Client::knownDefault(bool sink) const {
  // Connection number and id share one atomic, so a reader never sees the number of one connection
  // with the id of another. Number 2 and id 57 are stored as (2 << 32) | 57 and taken apart again
  // below; 0 means that nothing is known.
  const std::uint64_t known = (sink ? knownSink_ : knownSource_).load(std::memory_order_acquire);
  if (known == 0) return std::nullopt;
  return KnownDefault{static_cast<std::uint32_t>(known >> 32), static_cast<std::uint32_t>(known)};
}

// Works the result out afresh from nodes_, the default names and the two flags, so it has to run
// after a change to any of them. Until loading is complete it publishes 0, since a default could
// still name a node not yet announced.
void Client::publishDefaults() {
  const auto pack = [this](bool sink) -> std::uint64_t {
    const Device* device = loaded_ && !dead_ ? defaultDevice(sink) : nullptr;
    return device == nullptr ? 0 : (static_cast<std::uint64_t>(epoch_) << 32) | device->id;
  };
  knownSink_.store(pack(true), std::memory_order_release);
  knownSource_.store(pack(false), std::memory_order_release);
}

void Client::onDone(void* self, std::uint32_t id, int seq) {
  auto* client = static_cast<Client*>(self);
  if (id != PW_ID_CORE || seq != client->pending_) return;
  // syncs_ starts at 2: the first reply lowers it to 1 and sends the second request, and the
  // second reply lowers it to 0 and completes the loading.
  if (--client->syncs_ > 0) {
    client->sync();
    return;
  }
  // Set before publishing, because publishDefaults() gives 0 for both directions as long as this
  // is false.
  client->loaded_ = true;
  client->publishDefaults();
  client->loop_.signal();
}

void Client::onError(void* self, std::uint32_t id, int /*seq*/, int res, const char* /*message*/) {
  auto* client = static_cast<Client*>(self);
  // Errors of single objects (a stream's target gone) reach their own listeners.
  if (id != PW_ID_CORE) return;
  // Only marks the connection: its proxies stay until the waiting or the next ensure() calls
  // drop(). Publishing at once makes knownDefault() stop naming devices of the lost server in the
  // meantime.
  client->dead_ = true;
  // A result that is not negative is replaced, so error_ always reads as a failure here.
  client->error_ = res < 0 ? res : -EPIPE;
  client->publishDefaults();
  client->loop_.signal();
}

void Client::onGlobal(void* self, std::uint32_t id, std::uint32_t /*permissions*/, const char* type,
                      std::uint32_t /*version*/, const spa_dict* props) {
  auto* client = static_cast<Client*>(self);
  if (std::strcmp(type, PW_TYPE_INTERFACE_Node) == 0) {
    const char* mediaClass = lookUp(props, PW_KEY_MEDIA_CLASS);
    const char* serial = lookUp(props, PW_KEY_OBJECT_SERIAL);
    // A node without a serial counts as 0 and so sorts before those that have one.
    const std::uint64_t made = serial != nullptr ? std::strtoull(serial, nullptr, 10) : 0;
    if (classIs(mediaClass, "Audio/Sink")) client->bindNode(id, made, true);
    if (classIs(mediaClass, "Audio/Source")) client->bindNode(id, made, false);
  } else if (std::strcmp(type, PW_TYPE_INTERFACE_Metadata) == 0) {
    const char* name = lookUp(props, PW_KEY_METADATA_NAME);
    if (name != nullptr && std::strcmp(name, "default") == 0) client->bindMetadata(id);
  }
}

void Client::onGlobalRemove(void* self, std::uint32_t id) {
  auto* client = static_cast<Client*>(self);
  if (auto found = client->nodes_.find(id); found != client->nodes_.end()) {
    spa_hook_remove(&found->second->listener);
    pw_proxy_destroy(found->second->proxy);
    client->nodes_.erase(found);
  } else if (client->metadata_ != nullptr && id == client->metadataId_) {
    // The session manager went: until it is back, nothing is chosen.
    client->dropMetadata();
  }
  // Needed for a removed node too: it may have been the default, whose name stays set and matches
  // again if a node of that name returns.
  client->publishDefaults();
}

void Client::bindNode(std::uint32_t id, std::uint64_t serial, bool sink) {
  auto node = std::make_unique<Node>();
  node->client = this;
  node->serial = serial;
  node->device.sink = sink;
  node->device.id = id;
  node->proxy = static_cast<pw_proxy*>(
      pw_registry_bind(registry_, id, PW_TYPE_INTERFACE_Node, PW_VERSION_NODE, 0));
  // A node that could not be bound is left out of the list; its half-filled entry is freed on
  // return.
  if (node->proxy == nullptr) return;
  static const pw_node_events events = [] {
    pw_node_events e{};
    e.version = PW_VERSION_NODE_EVENTS;
    e.info = onNodeInfo;
    e.param = onNodeParam;
    return e;
  }();
  // The listener keeps the bare address of the node. It stays right when the owning pointer moves
  // into nodes_ below, because the node itself does not move.
  pw_proxy_add_object_listener(node->proxy, &node->listener, &events, node.get());
  std::uint32_t formats[] = {SPA_PARAM_EnumFormat, SPA_PARAM_Format};
  // Subscribing brings the present formats and later changes alike, so onNodeParam() can run many
  // times for one node.
  pw_node_subscribe_params(reinterpret_cast<pw_node*>(node->proxy), formats, 2);
  nodes_[id] = std::move(node);
}

void Client::onNodeInfo(void* data, const pw_node_info* info) {
  auto* node = static_cast<Node*>(data);
  const spa_dict* props = info->props;
  const char* name = lookUp(props, PW_KEY_NODE_NAME);
  const char* description = lookUp(props, PW_KEY_NODE_DESCRIPTION);
  // The description falls back to the nick and then to the node's name, so a device that has a
  // name is not left without a readable text.
  if (description == nullptr) description = lookUp(props, PW_KEY_NODE_NICK);
  if (name != nullptr) node->device.name = name;
  if (description == nullptr) description = name;
  if (description != nullptr) node->device.description = description;
  if (const char* rate = lookUp(props, PW_KEY_AUDIO_RATE)) {
    node->propRate = static_cast<std::uint32_t>(std::strtoul(rate, nullptr, 10));
  }
  if (const char* channels = lookUp(props, PW_KEY_AUDIO_CHANNELS)) {
    node->propChannels = static_cast<std::uint32_t>(std::strtoul(channels, nullptr, 10));
  }
  settle(*node);
  // The default is matched by node name, so a name that has just arrived can turn a known default
  // name into a device.
  node->client->publishDefaults();
}

void Client::onNodeParam(void* data, int /*seq*/, std::uint32_t id, std::uint32_t /*index*/,
                         std::uint32_t /*next*/, const spa_pod* param) {
  auto* node = static_cast<Node*>(data);
  if (param == nullptr || !spa_pod_is_object_type(param, SPA_TYPE_OBJECT_Format)) return;
  const std::uint32_t rate = intIn(param, SPA_FORMAT_AUDIO_rate);
  const std::uint32_t channels = intIn(param, SPA_FORMAT_AUDIO_channels);
  // Offered and current formats are kept apart because settle() ranks them. A format that lacks a
  // value leaves the earlier one in place, and of several offers the last one with a value counts.
  if (id == SPA_PARAM_EnumFormat) {
    if (rate != 0) node->enumRate = rate;
    if (channels != 0) node->enumChannels = channels;
  } else {
    if (rate != 0) node->setRate = rate;
    if (channels != 0) node->setChannels = channels;
  }
  settle(*node);
}

void Client::settle(Node& node) {
  // The node's own format first (what it was made with), as PulseAudio clients see it;
  // else the graph's usual rate.
  const auto first = [](std::initializer_list<std::uint32_t> values) {
    for (const auto value : values) {
      if (value != 0) return value;
    }
    return 0u;
  };
  // With no offered rate, a current rate of 44100 and a property of 48000, the result is 44100.
  // Channels have no usual value to fall back on and stay 0 until one of the three sources gives a
  // count.
  node.device.rate = first({node.enumRate, node.setRate, node.propRate, 48000});
  node.device.channels = first({node.enumChannels, node.setChannels, node.propChannels});
}

void Client::bindMetadata(std::uint32_t id) {
  // Only one metadata object is followed at a time: a newly announced one replaces the old, and
  // the names learned from the old one are forgotten with it.
  dropMetadata();
  metadata_ = static_cast<pw_proxy*>(
      pw_registry_bind(registry_, id, PW_TYPE_INTERFACE_Metadata, PW_VERSION_METADATA, 0));
  if (metadata_ == nullptr) return;
  metadataId_ = id;
  // Starts the silence that ensure() measures: until onProperty() runs, this binding counts as
  // unanswered.
  heardDefaults_ = false;
  metadataBound_ = std::chrono::steady_clock::now();
  static const pw_metadata_events events = [] {
    pw_metadata_events e{};
    e.version = PW_VERSION_METADATA_EVENTS;
    e.property = onProperty;
    return e;
  }();
  pw_proxy_add_object_listener(metadata_, &metadataListener_, &events, this);
}

void Client::dropMetadata() {
  if (metadata_ != nullptr) {
    spa_hook_remove(&metadataListener_);
    pw_proxy_destroy(metadata_);
    metadata_ = nullptr;
  }
  defaultSink_.clear();
  defaultSource_.clear();
}

int Client::onProperty(void* self, std::uint32_t subject, const char* key, const char* /*type*/,
                       const char* value) {
  auto* client = static_cast<Client*>(self);
  // Set before the filters below, since any property at all proves that the binding works, even
  // one that says nothing about defaults.
  client->heardDefaults_ = true;
  if (subject != PW_ID_CORE) return 0;
  // No key: every property was removed.
  if (key == nullptr || std::strcmp(key, "default.audio.sink") == 0) {
    // A null value, as for a property that was removed, becomes an empty name, so defaultDevice()
    // then finds none.
    client->defaultSink_ = nameIn(value);
  }
  if (key == nullptr || std::strcmp(key, "default.audio.source") == 0) {
    client->defaultSource_ = nameIn(value);
  }
  client->publishDefaults();
  return 0;
}

}  // namespace tunelark::platform::pipewire
