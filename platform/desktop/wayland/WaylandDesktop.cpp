// One connection serves both the queries and the change events: the model inside it is
// only touched under the desktop's lock, so a query's roundtrip and the observer's reads
// never meet.
#include "platform/desktop/wayland/WaylandDesktop.hpp"

#include <chrono>
#include <mutex>
#include <optional>

#include "platform/desktop/detail/DesktopLink.hpp"
#include "platform/desktop/wayland/Answers.hpp"
#include "platform/desktop/wayland/Client.hpp"
#include "platform/desktop/wayland/HyprlandIpc.hpp"
#include "platform/desktop/wayland/SwayIpc.hpp"

namespace tunelark::platform::wayland {

namespace {

// A request to the compositor's IPC (sway's or Hyprland's) that failed only after this long
// met silence, not a closed socket; the IPC is then left alone for kIpcPause.
constexpr auto kIpcSilence = std::chrono::milliseconds(500);
constexpr auto kIpcPause = std::chrono::seconds(5);

// Everything a handler needs; handlers hold it weakly. Every member is guarded by `mutex`.
struct Shared : detail::DesktopLink<Shared> {
  std::string watchedName;
  std::unique_ptr<Client> client;
  std::unique_ptr<SwayIpc> sway;  // for get_tree; absent without sway
  std::string swayPath;
  // The IPC gave no answer: until then the app_id rule answers without asking it.
  std::optional<std::chrono::steady_clock::time_point> ipcQuietUntil;
  std::string hyprlandPath;  // Hyprland's request socket, when not sway

  std::unique_ptr<ReadableWatch> watch;
  std::unique_ptr<SwayIpc> swayEvents;
  std::unique_ptr<ReadableWatch> swayWatch;

  bool usable() const { return client && !client->broken(); }

  bool open() {
    std::string why;
    client = Client::open(options.waylandDisplay, why);
    if (!client) return false;
    swayPath = swaySocketFor(client->compositorPid());
    if (swayPath.empty()) hyprlandPath = hyprlandSocket();
    return true;
  }

  // The watches let go of the descriptors before their connections close them.
  void drop() {
    swayWatch.reset();
    swayEvents.reset();
    watch.reset();
    sway.reset();
    client.reset();
    swayPath.clear();
    hyprlandPath.clear();
  }

  bool listen() {
    std::weak_ptr<Shared> weak = weak_from_this();
    watch = std::make_unique<ReadableWatch>(*queue, client->fd(), [weak] {
      if (auto self = weak.lock()) self->readEvents();
    });
    // Events that arrived during the opening roundtrips already sit inside the client.
    queue->async([weak] {
      if (auto self = weak.lock()) self->readEvents();
    });
    if (swayPath.empty()) return true;
    swayEvents = SwayIpc::open(swayPath);
    if (!swayEvents || !swayEvents->subscribeToWindows()) {
      swayEvents.reset();
      return true;
    }
    swayWatch = std::make_unique<ReadableWatch>(*queue, swayEvents->fd(), [weak] {
      if (auto self = weak.lock()) self->readSwayEvents();
    });
    return true;
  }

  // On the observer's queue: handles what the compositor sent and calls the handler once
  // when it changed anything. A connection that broke is dropped and announced.
  void readEvents() {
    notifyIf([this] {
      if (!client) return false;
      bool changed = client->readEvents();
      if (client->broken()) {
        drop();
        changed = true;
      }
      return changed;
    });
  }

  // sway tells of a window event (a new window, focus, title, full screen) that the
  // foreign-toplevel events may not cover: the owner of a window may have become known.
  void readSwayEvents() {
    notifyIf([this] {
      if (!swayEvents) return false;
      const bool window = swayEvents->readEvents();
      if (swayEvents->broken()) {
        swayWatch.reset();
        swayEvents.reset();
      }
      return window;
    });
  }

  Owners owners() {
    Owners owners{{}, options.watchedProcess, watchedName};
    if (hyprlandPath.empty() && swayPath.empty()) return owners;
    const auto now = std::chrono::steady_clock::now();
    if (ipcQuietUntil && now < *ipcQuietUntil) return owners;
    // A silent IPC costs one wait, not one a query; one that failed at once (a closed socket)
    // is asked anew next time.
    const auto noteSilence = [&] {
      if (std::chrono::steady_clock::now() - now >= kIpcSilence) ipcQuietUntil = now + kIpcPause;
    };
    ipcQuietUntil.reset();
    if (!hyprlandPath.empty()) {
      if (auto active = hyprlandActiveWindow(hyprlandPath)) {
        owners.views.push_back(*active);
      } else {
        noteSilence();
      }
      return owners;
    }
    if (!sway || sway->broken()) sway = SwayIpc::open(swayPath);
    if (!sway) return owners;
    const auto tree = sway->request(kSwayGetTree, {});
    if (!tree) {
      noteSilence();
      return owners;
    }
    if (auto views = parseSwayTree(*tree)) owners.views = std::move(*views);
    return owners;
  }

  // Runs a query on a usable connection brought up to date; a connection found broken is
  // dropped.
  template <class Result, class Query>
  Result ask(Result none, Query query) {
    std::lock_guard lock(mutex);
    if (!connect()) return none;
    if (!client->roundtrip()) {
      drop();
      return none;
    }
    return query(*client);
  }
};

class WlrootsDesktop final : public Desktop {
 public:
  explicit WlrootsDesktop(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

  ~WlrootsDesktop() override { shared_->close(); }

  std::optional<FrontApplication> frontmostApplication() override {
    auto& s = *shared_;
    return s.ask(std::optional<FrontApplication>{},
                 [&s](Client& c) { return frontOf(c.toplevels(), s.owners()); });
  }

  std::optional<std::vector<WindowInfo>> onScreenWindows() override {
    auto& s = *shared_;
    return s.ask(std::optional<std::vector<WindowInfo>>{}, [&s](Client& c) {
      return std::optional(windowsOf(c.toplevels(), c.outputs(), s.owners()));
    });
  }

  DisplayList activeDisplays(std::size_t room) override {
    return shared_->ask(DisplayList{kDisplayListFailed, {}},
                        [room](Client& c) { return displaysOf(c.outputs(), room); });
  }

  void observeChanges(EventQueue& queue, Task handler) override {
    std::lock_guard lock(shared_->mutex);
    auto& s = *shared_;
    s.swayWatch.reset();
    s.swayEvents.reset();
    s.watch.reset();
    s.observe(queue, std::make_shared<Task>(std::move(handler)));
    if (s.usable()) s.listen();
  }

 private:
  std::shared_ptr<Shared> shared_;
};

}  // namespace

std::unique_ptr<Desktop> openWlrootsDesktop(const DesktopOptions& options) {
  auto shared = std::make_shared<Shared>();
  if (options.watchedProcess != 0) shared->watchedName = executableName(options.watchedProcess);
  if (!shared->start(options)) return nullptr;
  return std::make_unique<WlrootsDesktop>(std::move(shared));
}

}  // namespace tunelark::platform::wayland
