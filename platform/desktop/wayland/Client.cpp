/*
 * Keeps a local picture of a Wayland compositor's outputs and toplevels, built from its events.
 * Client::open connects, binds the globals the registry announces and waits until the first
 * picture is there. From then on the listeners update one State, reached through the user data of
 * each proxy, and they run only while a roundtrip or readEvents dispatches. Callers get copies
 * through outputs and toplevels; the shared `changed` flag, which readEvents returns and clears,
 * tells them when to ask again.
 */
#include "platform/desktop/wayland/Client.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <wayland-client.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "wlr-foreign-toplevel-management-unstable-v1-client-protocol.h"
#include "xdg-output-unstable-v1-client-protocol.h"

namespace tunelark::platform::wayland {

namespace {

constexpr std::uint32_t kMinimumToplevelVersion = 2;  // the full-screen state came with 2
// A compositor that keeps its socket but stops answering (stopped, or a leftover process
// holding the socket of a dead one) must not hold the caller for good, nor a probe past its
// two seconds.
constexpr std::chrono::milliseconds kAnswerLimit{1000};

struct OutputEntry {
  Output output;
  // The xdg-output listener gets the entry as its user data, not the State, and so needs this way
  // to the flag.
  bool* changed = nullptr;  // the owning state's flag
  wl_output* proxy = nullptr;
  zxdg_output_v1* xdg = nullptr;
};

struct ToplevelEntry {
  Toplevel toplevel;
  zwlr_foreign_toplevel_handle_v1* proxy = nullptr;
  // Until then title, app_id and states may be incomplete, so Client::toplevels leaves the entry
  // out.
  bool ready = false;  // a first done arrived
};

}  // namespace

// Listeners hold raw pointers to this object and to its output entries. Both live on the heap, so
// growing the vectors or moving a unique_ptr does not change the addresses.
struct Client::State {
  wl_display* display = nullptr;
  wl_registry* registry = nullptr;
  zwlr_foreign_toplevel_manager_v1* manager = nullptr;
  zxdg_output_manager_v1* outputManager = nullptr;
  // Owned here; listeners find their entry through the proxy's user data.
  std::vector<std::unique_ptr<OutputEntry>> outputs;
  std::vector<std::unique_ptr<ToplevelEntry>> toplevels;
  bool changed = false;
  bool timedOut = false;  // a roundtrip went unanswered: the connection counts as broken

  bool roundtrip();

  // Proxies go before the display, since disconnecting frees the connection that their destroy
  // requests are written to. The null checks let a State that open gave up halfway be cleaned up
  // here too.
  ~State() {
    for (auto& t : toplevels) zwlr_foreign_toplevel_handle_v1_destroy(t->proxy);
    for (auto& o : outputs) dropOutput(*o);
    if (manager != nullptr) zwlr_foreign_toplevel_manager_v1_destroy(manager);
    if (outputManager != nullptr) zxdg_output_manager_v1_destroy(outputManager);
    if (registry != nullptr) wl_registry_destroy(registry);
    if (display != nullptr) wl_display_disconnect(display);
  }

  static void dropOutput(OutputEntry& entry) {
    if (entry.xdg != nullptr) zxdg_output_v1_destroy(entry.xdg);
    // The release request exists from version 3 on. A compositor offering 4 is bound at 3 and gets
    // the request; one offering 2 only has the local proxy destroyed.
    if (wl_output_get_version(entry.proxy) >= WL_OUTPUT_RELEASE_SINCE_VERSION) {
      wl_output_release(entry.proxy);
    } else {
      wl_output_destroy(entry.proxy);
    }
  }

  // Gives the output's registry name, or 0 for a proxy that is not, or no longer, in the list.
  std::uint32_t outputId(wl_output* proxy) const {
    for (const auto& o : outputs) {
      if (o->proxy == proxy) return o->output.id;
    }
    return 0;
  }

  void describe(OutputEntry& entry);
  void addToplevel(zwlr_foreign_toplevel_handle_v1* proxy);
};

namespace {

// Output events: only xdg-output's logical placement and name matter here.
void outputGeometry(void*, wl_output*, std::int32_t, std::int32_t, std::int32_t, std::int32_t,
                    std::int32_t, const char*, const char*, std::int32_t) {}
void outputMode(void*, wl_output*, std::uint32_t, std::int32_t, std::int32_t, std::int32_t) {}
void outputDone(void* data, wl_output*) {
  static_cast<Client::State*>(data)->changed = true;
}
void outputScale(void*, wl_output*, std::int32_t) {}
// Name and description came with wl_output version 4, while binding stops at 3; the slots are
// filled because the listener struct has them.
void outputText(void*, wl_output*, const char*) {}
const wl_output_listener kOutputListener{outputGeometry, outputMode, outputDone,
                                         outputScale,    outputText, outputText};

OutputEntry& entryOf(void* data) {
  return *static_cast<OutputEntry*>(data);
}
void xdgPosition(void* data, zxdg_output_v1*, std::int32_t x, std::int32_t y) {
  entryOf(data).output.x = x;
  entryOf(data).output.y = y;
  // Tells an output really placed at 0,0 from one whose position has not arrived; the answers skip
  // the latter.
  entryOf(data).output.placed = true;
}
void xdgSize(void* data, zxdg_output_v1*, std::int32_t width, std::int32_t height) {
  entryOf(data).output.width = width;
  entryOf(data).output.height = height;
}
void xdgDone(void* data, zxdg_output_v1*) {
  *entryOf(data).changed = true;
}
void xdgName(void* data, zxdg_output_v1*, const char* name) {
  entryOf(data).output.name = name;
}
void xdgDescription(void*, zxdg_output_v1*, const char*) {}
const zxdg_output_v1_listener kXdgListener{xdgPosition, xdgSize, xdgDone, xdgName, xdgDescription};

// The toplevel handlers get the State as user data and search by proxy, so an event for an entry
// already erased finds nothing and is ignored.
ToplevelEntry* toplevelOf(Client::State& state, zwlr_foreign_toplevel_handle_v1* proxy) {
  for (auto& t : state.toplevels) {
    if (t->proxy == proxy) return t.get();
  }
  return nullptr;
}

Client::State& stateOf(void* data) {
  return *static_cast<Client::State*>(data);
}

void toplevelTitle(void* data, zwlr_foreign_toplevel_handle_v1* proxy, const char* title) {
  if (auto* t = toplevelOf(stateOf(data), proxy)) t->toplevel.title = title;
}
void toplevelAppId(void* data, zwlr_foreign_toplevel_handle_v1* proxy, const char* appId) {
  if (auto* t = toplevelOf(stateOf(data), proxy)) t->toplevel.appId = appId;
}
void toplevelOutputEnter(void* data, zwlr_foreign_toplevel_handle_v1* proxy, wl_output* output) {
  auto* t = toplevelOf(stateOf(data), proxy);
  const auto id = stateOf(data).outputId(output);
  // An output no longer listed has no id to record. Since 0 is never stored, the erase in
  // toplevelOutputLeave does nothing for such an output.
  if (t == nullptr || id == 0) return;
  auto& ids = t->toplevel.outputs;
  if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
}
void toplevelOutputLeave(void* data, zwlr_foreign_toplevel_handle_v1* proxy, wl_output* output) {
  auto* t = toplevelOf(stateOf(data), proxy);
  if (t == nullptr) return;
  std::erase(t->toplevel.outputs, stateOf(data).outputId(output));
}
void toplevelState(void* data, zwlr_foreign_toplevel_handle_v1* proxy, wl_array* states) {
  auto* t = toplevelOf(stateOf(data), proxy);
  if (t == nullptr) return;
  auto& top = t->toplevel;
  // Each event carries the full set of states, so a state that is not listed has ended and must be
  // cleared first.
  top.activated = top.fullScreen = top.minimized = false;
  // The array's size is in bytes: 8 bytes hold two states.
  const std::size_t count = states->size / sizeof(std::uint32_t);
  for (std::size_t i = 0; i < count; ++i) {
    std::uint32_t value = 0;
    std::memcpy(&value, static_cast<const char*>(states->data) + i * sizeof value, sizeof value);
    if (value == ZWLR_FOREIGN_TOPLEVEL_HANDLE_V1_STATE_ACTIVATED) top.activated = true;
    if (value == ZWLR_FOREIGN_TOPLEVEL_HANDLE_V1_STATE_FULLSCREEN) top.fullScreen = true;
    if (value == ZWLR_FOREIGN_TOPLEVEL_HANDLE_V1_STATE_MINIMIZED) top.minimized = true;
  }
}
// Ends a batch of changes. The other handlers have already written their values into the entry;
// this makes a new one visible and sets the flag, which title, app_id, state and output events
// leave alone.
void toplevelDone(void* data, zwlr_foreign_toplevel_handle_v1* proxy) {
  if (auto* t = toplevelOf(stateOf(data), proxy)) t->ready = true;
  stateOf(data).changed = true;
}
void toplevelClosed(void* data, zwlr_foreign_toplevel_handle_v1* proxy) {
  auto& state = stateOf(data);
  // The entry goes before its proxy is destroyed, so that ~State does not destroy the same proxy
  // again.
  std::erase_if(state.toplevels, [proxy](const auto& t) { return t->proxy == proxy; });
  zwlr_foreign_toplevel_handle_v1_destroy(proxy);
  state.changed = true;
}
void toplevelParent(void*, zwlr_foreign_toplevel_handle_v1*, zwlr_foreign_toplevel_handle_v1*) {}
const zwlr_foreign_toplevel_handle_v1_listener kToplevelListener{
    toplevelTitle, toplevelAppId, toplevelOutputEnter, toplevelOutputLeave,
    toplevelState, toplevelDone,  toplevelClosed,      toplevelParent};

void managerToplevel(void* data, zwlr_foreign_toplevel_manager_v1*,
                     zwlr_foreign_toplevel_handle_v1* proxy) {
  stateOf(data).addToplevel(proxy);
}
void managerFinished(void* data, zwlr_foreign_toplevel_manager_v1* manager) {
  auto& state = stateOf(data);
  // Cleared so that ~State does not destroy the manager a second time. The toplevels already
  // listed stay.
  if (state.manager == manager) state.manager = nullptr;
  zwlr_foreign_toplevel_manager_v1_destroy(manager);
}
const zwlr_foreign_toplevel_manager_v1_listener kManagerListener{managerToplevel, managerFinished};

// Globals come in any order, so an output and the xdg-output manager are joined from whichever
// side arrives second. Versions are capped at 3, which this code's listeners are written for;
// binding above the offered version would be a protocol error.
void registryGlobal(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
                    std::uint32_t version) {
  auto& state = stateOf(data);
  if (std::strcmp(interface, wl_output_interface.name) == 0) {
    auto entry = std::make_unique<OutputEntry>();
    // The registry name serves as the output's id, and registryRemove gets the same number when
    // the output goes.
    entry->output.id = name;
    entry->changed = &state.changed;
    entry->proxy = static_cast<wl_output*>(
        wl_registry_bind(registry, name, &wl_output_interface, std::min(version, 3u)));
    wl_output_add_listener(entry->proxy, &kOutputListener, &state);
    // The entry's address is handed to a listener here, before the move into the vector, which
    // leaves the entry itself where it is.
    if (state.outputManager != nullptr) state.describe(*entry);
    state.outputs.push_back(std::move(entry));
    state.changed = true;
  } else if (std::strcmp(interface, zxdg_output_manager_v1_interface.name) == 0) {
    state.outputManager = static_cast<zxdg_output_manager_v1*>(
        wl_registry_bind(registry, name, &zxdg_output_manager_v1_interface, std::min(version, 3u)));
    // Outputs announced before this manager could not be described at the time and are caught up
    // on here.
    for (auto& o : state.outputs) state.describe(*o);
  } else if (std::strcmp(interface, zwlr_foreign_toplevel_manager_v1_interface.name) == 0 &&
             version >= kMinimumToplevelVersion && state.manager == nullptr) {
    state.manager = static_cast<zwlr_foreign_toplevel_manager_v1*>(wl_registry_bind(
        registry, name, &zwlr_foreign_toplevel_manager_v1_interface, std::min(version, 3u)));
    zwlr_foreign_toplevel_manager_v1_add_listener(state.manager, &kManagerListener, &state);
  }
}

void registryRemove(void* data, wl_registry*, std::uint32_t name) {
  auto& state = stateOf(data);
  const auto at = std::find_if(state.outputs.begin(), state.outputs.end(),
                               [name](const auto& o) { return o->output.id == name; });
  if (at == state.outputs.end()) return;
  // The proxy is released while its entry still exists. The id is then taken out of each toplevel,
  // so that none refers to an output that has gone.
  Client::State::dropOutput(**at);
  for (auto& t : state.toplevels) std::erase(t->toplevel.outputs, name);
  state.outputs.erase(at);
  state.changed = true;
}
const wl_registry_listener kRegistryListener{registryGlobal, registryRemove};

}  // namespace

namespace {

void syncDone(void* data, wl_callback*, std::uint32_t) {
  *static_cast<bool*>(data) = true;
}
const wl_callback_listener kSyncListener{syncDone};

}  // namespace

// Sends a sync request and handles events until its answer comes. The compositor answers requests
// in order, so whatever it sends in reply to earlier ones has been dispatched by then. False on a
// connection error or when the deadline passes.
bool Client::State::roundtrip() {
  // After one unanswered wait later calls fail at once instead of waiting the full limit again.
  if (timedOut) return false;
  bool done = false;
  wl_callback* callback = wl_display_sync(display);
  wl_callback_add_listener(callback, &kSyncListener, &done);
  const auto deadline = std::chrono::steady_clock::now() + kAnswerLimit;
  while (!done && wl_display_get_error(display) == 0) {
    // Nonzero means that events are already queued. They have to be dispatched before reading, as
    // the answer may be among them and poll would then wait for data that never comes. Once it
    // succeeds, each path must either read or cancel.
    if (wl_display_prepare_read(display) != 0) {
      wl_display_dispatch_pending(display);
      continue;
    }
    // The sync request has to leave before the wait. EAGAIN means only that the socket is full for
    // now, so the wait goes on.
    if (wl_display_flush(display) < 0 && errno != EAGAIN) {
      wl_display_cancel_read(display);
      break;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd waiting{wl_display_get_fd(display), POLLIN, 0};
    // The remaining time is worked out anew on each turn, so unrelated events do not extend the
    // limit. At zero or below poll is skipped, because a negative timeout would wait without end.
    const int ready = left.count() > 0 ? poll(&waiting, 1, static_cast<int>(left.count())) : 0;
    if (ready <= 0) {
      wl_display_cancel_read(display);
      // A signal cut the wait short; the next turn goes on with what is left of the time.
      if (ready < 0 && errno == EINTR) continue;
      break;
    }
    if (wl_display_read_events(display) < 0) break;
    wl_display_dispatch_pending(display);
  }
  // The callback points at the local `done`. Destroying it here keeps an answer that comes late
  // from writing to a variable that is gone.
  wl_callback_destroy(callback);
  if (!done) timedOut = true;
  return done;
}

void Client::State::describe(OutputEntry& entry) {
  // One xdg output for each entry; a second would replace the pointer and leave the first
  // undestroyed.
  if (entry.xdg != nullptr) return;
  entry.xdg = zxdg_output_manager_v1_get_xdg_output(outputManager, entry.proxy);
  zxdg_output_v1_add_listener(entry.xdg, &kXdgListener, &entry);
}

void Client::State::addToplevel(zwlr_foreign_toplevel_handle_v1* proxy) {
  auto entry = std::make_unique<ToplevelEntry>();
  entry->proxy = proxy;
  // Listening starts within the event that announces the toplevel, before its details are
  // dispatched; without a listener they would be lost.
  zwlr_foreign_toplevel_handle_v1_add_listener(proxy, &kToplevelListener, this);
  toplevels.push_back(std::move(entry));
}

std::unique_ptr<Client> Client::open(const std::string& display, std::string& why) {
  std::unique_ptr<Client> client(new Client());
  client->state_ = std::make_unique<State>();
  auto& s = *client->state_;
  // A null name lets libwayland choose the display from the environment.
  s.display = wl_display_connect(display.empty() ? nullptr : display.c_str());
  if (s.display == nullptr) {
    why = "no Wayland compositor answers";
    return nullptr;
  }
  s.registry = wl_display_get_registry(s.display);
  wl_registry_add_listener(s.registry, &kRegistryListener, &s);
  // The globals, then the outputs' placement and the toplevels, then their first state.
  for (int round = 0; round < 3; ++round) {
    if (!s.roundtrip()) {
      why = "the Wayland compositor went away or did not answer";
      return nullptr;
    }
  }
  // Also the case when the compositor offers the manager only in version 1, which registryGlobal
  // does not bind. Outputs alone are not enough for a client.
  if (s.manager == nullptr) {
    why = "the compositor shares no toplevels";
    return nullptr;
  }
  return client;
}

Client::~Client() = default;

int Client::fd() const {
  return wl_display_get_fd(state_->display);
}

bool Client::broken() const {
  return wl_display_get_error(state_->display) != 0;
}

// Asks the kernel who is at the other end of the socket, so no Wayland protocol is needed; 0 when
// it cannot tell.
pid_t Client::compositorPid() const {
  ucred credentials{};
  socklen_t size = sizeof credentials;
  if (getsockopt(fd(), SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) return 0;
  return credentials.pid;
}

bool Client::roundtrip() {
  return wl_display_roundtrip(state_->display) >= 0;
}

bool Client::readEvents() {
  auto* display = state_->display;
  while (wl_display_prepare_read(display) != 0) wl_display_dispatch_pending(display);
  // Sends what handlers have queued, such as the destroy request of a closed toplevel, which
  // reading alone would leave in the buffer.
  wl_display_flush(display);
  if (wl_display_read_events(display) == 0) wl_display_dispatch_pending(display);
  // Also covers changes dispatched earlier by a roundtrip, since nothing else clears the flag; the
  // first call after open therefore reports the initial picture.
  const bool changed = state_->changed;
  state_->changed = false;
  return changed;
}

// Includes outputs whose position has not arrived; callers have to look at `placed`.
std::vector<Output> Client::outputs() const {
  std::vector<Output> result;
  for (const auto& o : state_->outputs) result.push_back(o->output);
  return result;
}

// Keeps the order in which the compositor announced them, oldest first, on which windowsOf builds
// its own.
std::vector<Toplevel> Client::toplevels() const {
  std::vector<Toplevel> result;
  for (const auto& t : state_->toplevels) {
    if (t->ready) result.push_back(t->toplevel);
  }
  return result;
}

}  // namespace tunelark::platform::wayland
