/*
 * Keeps one PulseAudio connection and a snapshot of its sinks, sources and default names. ensure()
 * opens the connection and waits while the callbacks do the work: onState() subscribes to changes
 * and calls refresh(), whose three queries fill next_ and each end in finishPart(). The last part
 * to finish moves next_ into snapshot_, publishes the defaults and wakes the waiter. Later change
 * events start the same round again. The defaults are also packed into two atomics, which
 * knownDefault() reads without touching the snapshot.
 */
#include "platform/sound/pulse/Client.hpp"

#include <pulse/error.h>
#include <pulse/introspect.h>
#include <pulse/subscribe.h>

#include <algorithm>

#include "platform/sound/pulse/PulseLibrary.hpp"

namespace tunelark::platform::pulse {

namespace {

// A new connection that has not settled by then got no answer: short enough that one such
// wait leaves a probe within its two seconds.
constexpr std::chrono::milliseconds kConnectLimit{1000};

}  // namespace

Client::~Client() {
  drop();
}

void Client::drop() {
  if (context_ == nullptr) return;
  // The callbacks are cleared first, because disconnecting changes the context's state and would
  // otherwise call onState() in the middle of the teardown.
  pulse().pa_context_set_state_callback(context_, nullptr, nullptr);
  pulse().pa_context_set_subscribe_callback(context_, nullptr, nullptr);
  pulse().pa_context_disconnect(context_);
  pulse().pa_context_unref(context_);
  context_ = nullptr;
  publishDefaults(false);
  loaded_ = false;
  // onState() starts loading only when nothing is pending and nothing is loaded, so both must be
  // reset for the next connection.
  pending_ = 0;
  dirty_ = false;
}

// A failed ensure() has already let its context go, so the text is then that of a refused
// connection; only a context still held is asked for its own error.
std::string Client::lastError() const {
  return errorText(context_ == nullptr ? PA_ERR_CONNECTIONREFUSED
                                       : pulse().pa_context_errno(context_));
}

bool Client::ensure() {
  if (context_ != nullptr) {
    if (pulse().pa_context_get_state(context_) == PA_CONTEXT_READY && loaded_) return true;
    // A failed context cannot be reconnected: make a new one.
    drop();
  }
  context_ = pulse().pa_context_new(loop_.api(), "tunelark-helper");
  if (context_ == nullptr) return false;
  // Counted before connecting, so whatever this connection publishes carries its own number.
  ++epoch_;
  pulse().pa_context_set_state_callback(context_, onState, this);
  if (pulse().pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
    drop();
    return false;
  }
  // Ready alone is not enough: the first snapshot must be in as well. Failure and termination also
  // end the wait, so a refused connection does not use up the whole limit, and the state is
  // checked again below to tell the outcomes apart.
  const auto settled = [this] {
    const auto state = pulse().pa_context_get_state(context_);
    return state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED ||
           (state == PA_CONTEXT_READY && loaded_);
  };
  if (!loop_.waitUntil(settled, kConnectLimit) ||
      pulse().pa_context_get_state(context_) != PA_CONTEXT_READY) {
    drop();
    return false;
  }
  return true;
}

// With streams counted on the connection it is not dropped here, and ensure() replaces it only if
// it is no longer usable.
bool Client::renew() {
  if (streams_ == 0) drop();
  return ensure();
}

std::optional<Client::KnownDefault> Client::knownDefault(bool sink) const {
  // Epoch and index share one 64-bit value, so a single load cannot mix two publications. Epoch 3
  // with index 7 is stored as 0x0000000300000007; 0 means none.
  const std::uint64_t known = (sink ? knownSink_ : knownSource_).load(std::memory_order_acquire);
  if (known == 0) return std::nullopt;
  return KnownDefault{static_cast<std::uint32_t>(known >> 32), static_cast<std::uint32_t>(known)};
}

// A default source that is a sink's monitor counts as no default, even though its name matches.
// The pointer is into snapshot_ and holds only until the next finished refresh replaces it.
const Device* Client::defaultDevice(bool sink) const {
  const auto& devices = sink ? snapshot_.sinks : snapshot_.sources;
  const auto& name = sink ? snapshot_.defaultSink : snapshot_.defaultSource;
  for (const auto& device : devices) {
    if (device.name == name && !device.isMonitor) return &device;
  }
  return nullptr;
}

// With `live` false both values become 0, so lock-free readers stop seeing devices of a connection
// that is gone.
void Client::publishDefaults(bool live) {
  const auto pack = [this, live](bool sink) -> std::uint64_t {
    const Device* device = live ? defaultDevice(sink) : nullptr;
    return device == nullptr ? 0 : (static_cast<std::uint64_t>(epoch_) << 32) | device->index;
  };
  knownSink_.store(pack(true), std::memory_order_release);
  knownSource_.store(pack(false), std::memory_order_release);
}

void Client::onState(pa_context* context, void* self) {
  auto* client = static_cast<Client*>(self);
  if (context != client->context_) return;
  const auto state = pulse().pa_context_get_state(context);
  if (state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED) client->publishDefaults(false);
  if (state == PA_CONTEXT_READY && client->pending_ == 0 && !client->loaded_) {
    // The subscription is requested before the first lists, so a change during the load marks them
    // dirty and is not missed.
    pulse().pa_context_set_subscribe_callback(context, onEvent, client);
    const auto mask = static_cast<pa_subscription_mask_t>(
        PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SOURCE | PA_SUBSCRIPTION_MASK_SERVER);
    if (auto* op = pulse().pa_context_subscribe(context, mask, nullptr, nullptr))
      pulse().pa_operation_unref(op);
    client->refresh();
  }
  client->loop_.signal();
}

void Client::onEvent(pa_context* context, pa_subscription_event_type_t /*type*/,
                     std::uint32_t /*index*/, void* self) {
  auto* client = static_cast<Client*>(self);
  if (context != client->context_) return;
  // Whole lists are cheap to fetch; a refresh in flight is repeated once it is done, so
  // the picture always ends up as new as the last event.
  if (client->pending_ > 0) {
    client->dirty_ = true;
  } else {
    client->refresh();
  }
}

void Client::refresh() {
  next_ = Snapshot{};
  // Set to the full count before any request goes out: a request that cannot be issued finishes
  // its part at once, and must not bring the count to zero while others are still to be sent.
  pending_ = 3;
  dirty_ = false;
  const auto issue = [this](pa_operation* op) {
    if (op == nullptr) {
      finishPart();
    } else {
      // This gives up only our reference; the request stays in flight and its callback still
      // comes.
      pulse().pa_operation_unref(op);
    }
  };
  issue(pulse().pa_context_get_server_info(context_, onServer, this));
  issue(pulse().pa_context_get_sink_info_list(context_, onSink, this));
  issue(pulse().pa_context_get_source_info_list(context_, onSource, this));
}

void Client::finishPart() {
  if (--pending_ > 0) return;
  // The picture is replaced whole, so readers under the lock never meet new sinks beside old
  // sources.
  snapshot_ = std::move(next_);
  const auto byIndex = [](const Device& a, const Device& b) { return a.index < b.index; };
  std::sort(snapshot_.sinks.begin(), snapshot_.sinks.end(), byIndex);
  std::sort(snapshot_.sources.begin(), snapshot_.sources.end(), byIndex);
  loaded_ = true;
  publishDefaults(true);
  loop_.signal();
  // An event came in during this round, so its answers may be older than the change. refresh()
  // clears the flag, so one more round covers any number of such events.
  if (dirty_) refresh();
}

void Client::onServer(pa_context* context, const pa_server_info* info, void* self) {
  auto* client = static_cast<Client*>(self);
  if (context != client->context_ || client->pending_ == 0) return;
  // A failed query gives null info, but its part still counts; otherwise pending_ would never
  // reach zero and ensure() would time out.
  if (info != nullptr) {
    client->next_.defaultSink = info->default_sink_name ? info->default_sink_name : "";
    client->next_.defaultSource = info->default_source_name ? info->default_source_name : "";
  }
  client->finishPart();
}

void Client::onSink(pa_context* context, const pa_sink_info* info, int eol, void* self) {
  auto* client = static_cast<Client*>(self);
  if (context != client->context_ || client->pending_ == 0) return;
  // The library calls once for each sink and once more with a nonzero `eol`, negative on error.
  // Two sinks thus make three calls, and only the third finishes the part.
  if (eol != 0 || info == nullptr) {
    client->finishPart();
    return;
  }
  Device device;
  device.sink = true;
  device.index = info->index;
  device.name = info->name ? info->name : "";
  device.description = info->description ? info->description : "";
  device.monitorName = info->monitor_source_name ? info->monitor_source_name : "";
  device.rate = info->sample_spec.rate;
  device.channels = info->sample_spec.channels;
  client->next_.sinks.push_back(std::move(device));
}

void Client::onSource(pa_context* context, const pa_source_info* info, int eol, void* self) {
  auto* client = static_cast<Client*>(self);
  if (context != client->context_ || client->pending_ == 0) return;
  if (eol != 0 || info == nullptr) {
    client->finishPart();
    return;
  }
  Device device;
  device.index = info->index;
  device.name = info->name ? info->name : "";
  device.description = info->description ? info->description : "";
  // A source that is not a monitor has PA_INVALID_INDEX here; defaultDevice() relies on this flag
  // to pass over monitors.
  device.isMonitor = info->monitor_of_sink != PA_INVALID_INDEX;
  device.rate = info->sample_spec.rate;
  device.channels = info->sample_spec.channels;
  client->next_.sources.push_back(std::move(device));
}

}  // namespace tunelark::platform::pulse
