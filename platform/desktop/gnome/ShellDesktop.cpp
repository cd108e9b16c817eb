// One connection asks the extension; while someone observes, a second one only listens for
// its signals, so that no signal waits unseen behind a call's reply (as on X11). An extension
// that does not answer in time is left alone for a while (the fallback answers meanwhile);
// while someone observes, it is then asked again on a thread of its own, never on theirs.
#include "platform/desktop/gnome/ShellDesktop.hpp"

#include <pthread.h>

#include <mutex>
#include <system_error>
#include <thread>

#include "platform/desktop/detail/DesktopLink.hpp"
#include "platform/desktop/gnome/ShellBus.hpp"
#include "platform/desktop/gnome/Silence.hpp"

namespace tunelark::platform::gnome {

namespace {

using Clock = std::chrono::steady_clock;

// A busy Shell still answers within this; past it the fallback answers for the moment. Short
// enough that one such wait leaves a probe well within its two seconds.
constexpr auto kCallLimit = std::chrono::milliseconds(1000);
// An answer kept while no signal came serves the queries of one check together; kept no
// longer, so that a change the extension failed to signal is still seen on the next tick.
constexpr auto kCacheLife = std::chrono::milliseconds(500);

std::int32_t layerOf(const ShellWindow& window) {
  switch (window.type) {
    case kMetaDock:
      return kLayerDock;
    case kMetaNotification:
      return kLayerNotification;
    case kMetaSplash:
      return kLayerSplash;
    default:
      return window.above ? kLayerAbove : kLayerNormal;
  }
}

Rect moved(Rect rect, const Rect& origin) {
  rect.x -= origin.x;
  rect.y -= origin.y;
  return rect;
}

// Everything a handler needs; handlers hold it weakly. Every member is guarded by `mutex`.
struct Shared : detail::DesktopLink<Shared> {
  std::shared_ptr<ShellBus> query;
  // While the listening connection runs, the last answer stays true until a signal comes.
  std::optional<ShellState> cached;
  Clock::time_point cachedAt;
  bool knownAbsent = false;

  std::shared_ptr<ShellBus> events;
  std::unique_ptr<ReadableWatch> watch;
  // A question to a silent extension is under way on its own thread.
  bool askingAside = false;

  bool usable() const {
    return query && !query->broken() && (queue == nullptr || (events && !events->broken()));
  }

  bool open() {
    std::string why;
    query = ShellBus::open(why);
    if (!query) return false;
    return true;
  }

  void drop() {
    watch.reset();
    events.reset();
    query.reset();
    cached.reset();
    knownAbsent = false;
  }

  bool listen() {
    std::string why;
    events = ShellBus::open(why);
    if (!events || !events->listen()) return false;
    cached.reset();
    knownAbsent = false;
    auto bus = events;
    std::weak_ptr<Shared> weak = weak_from_this();
    auto onReadable = [weak, bus] {
      if (auto self = weak.lock()) self->readEvents(bus);
    };
    watch = std::make_unique<ReadableWatch>(*queue, bus->fd(), onReadable);
    // Signals that arrived while the subscriptions were made already sit inside libdbus.
    queue->async(onReadable);
    return true;
  }

  void readEvents(const std::shared_ptr<ShellBus>& bus) {
    notifyIf([&] {
      if (bus != events) return false;
      bool changed = bus->process();
      if (bus->broken()) {
        drop();
        changed = true;
      } else if (changed) {
        // A state that came with the signal spares a call into a Shell that is busy drawing
        // the change; without one the next query asks.
        cached = bus->carried();
        cachedAt = Clock::now();
      }
      if (changed) {
        knownAbsent = false;
        // A signal or a new owner of the name: whoever holds it now deserves a question.
        extensionSilence().heard();
      }
      return changed;
    });
  }

  // The extension's state; none when it does not answer (then the fallback does).
  std::optional<ShellState> state() {
    std::lock_guard lock(mutex);
    if (!connect()) return std::nullopt;
    const bool trusted = events != nullptr;
    if (trusted && cached && Clock::now() - cachedAt < kCacheLife) return cached;
    if (trusted && knownAbsent) return std::nullopt;
    auto& silence = extensionSilence();
    if (silence.holds(Clock::now())) return std::nullopt;
    if (queue != nullptr && silence.known()) {
      askAside();
      return std::nullopt;
    }
    ShellState state;
    const Answer answer = query->state(kCallLimit, state);
    if (query->broken()) {
      drop();
      return std::nullopt;
    }
    if (answer != Answer::state) {
      // Until the name's owner changes, asking again gives the same.
      knownAbsent = answer == Answer::absent;
      if (answer == Answer::failed) silence.heardNothing(Clock::now());
      return std::nullopt;
    }
    silence.heard();
    if (trusted) {
      cached = state;
      cachedAt = Clock::now();
    }
    return state;
  }

  // Puts the question to a silent extension on a thread of its own, over a connection of its
  // own; an answer is announced to the observer, who then asks as usual. One at a time.
  void askAside() {
    if (askingAside) return;
    askingAside = true;
    std::weak_ptr<Shared> weak = weak_from_this();
    auto ask = [weak] {
      (void)pthread_setname_np(pthread_self(), "tunelark.shell");
      std::string why;
      const auto bus = ShellBus::open(why);
      ShellState state;
      const Answer answer = bus ? bus->state(kCallLimit, state) : Answer::failed;
      if (answer == Answer::failed) {
        extensionSilence().heardNothing(Clock::now());
      } else {
        extensionSilence().heard();
      }
      const auto self = weak.lock();
      if (!self) return;
      std::lock_guard lock(self->mutex);
      self->askingAside = false;
      // Without an observer (the desktop closing) nobody is to be told.
      if (answer == Answer::state && self->queue != nullptr) self->announceLater();
    };
    try {
      std::thread(ask).detach();
    } catch (const std::system_error&) {
      // No thread to spare: the next query past the pause tries again.
      askingAside = false;
    }
  }
};

class ShellDesktop final : public Desktop {
 public:
  ShellDesktop(std::unique_ptr<Desktop> fallback, const DesktopOptions& options)
      : fallback_(std::move(fallback)), shared_(std::make_shared<Shared>()) {
    shared_->start(options);
  }

  ~ShellDesktop() override { shared_->close(); }

  std::optional<FrontApplication> frontmostApplication() override {
    const auto state = shared_->state();
    if (!state) return fallback_->frontmostApplication();
    if (!state->focused) return std::nullopt;
    FrontApplication front;
    if (state->focused->pid > 0) front.processIdentifier = state->focused->pid;
    if (!state->focused->wmClass.empty()) front.identifier = state->focused->wmClass;
    if (!state->focused->sandboxedAppId.empty()) {
      front.applicationId = state->focused->sandboxedAppId;
    }
    return front;
  }

  std::optional<std::vector<WindowInfo>> onScreenWindows() override {
    const auto state = shared_->state();
    if (!state) return fallback_->onScreenWindows();
    std::vector<WindowInfo> windows;
    const auto& focused = state->focused;
    if (focused && focused->type != kMetaDesktop) {
      WindowInfo window;
      if (focused->pid > 0) window.ownerPid = focused->pid;
      window.layer = layerOf(*focused);
      window.bounds = moved(focused->frame, origin(*state));
      windows.push_back(window);
    }
    return windows;
  }

  DisplayList activeDisplays(std::size_t room) override {
    const auto state = shared_->state();
    if (!state) return fallback_->activeDisplays(room);
    DisplayList list;
    const Rect zero = origin(*state);
    for (std::size_t i = 0; i < state->monitors.size() && i < room; ++i) {
      list.displays.push_back(DisplayInfo{std::uint32_t(i + 1), moved(state->monitors[i], zero),
                                          std::int32_t(i) == state->primary});
    }
    return list;
  }

  void observeChanges(EventQueue& queue, Task handler) override {
    auto shared = std::make_shared<Task>(std::move(handler));
    fallback_->observeChanges(queue, [shared] { (*shared)(); });
    std::lock_guard lock(shared_->mutex);
    auto& s = *shared_;
    s.watch.reset();
    s.events.reset();
    s.observe(queue, shared);
    if (s.query && !s.query->broken() && !s.listen()) s.drop();
  }

 private:
  // The primary monitor's corner (the first monitor's when none is primary).
  static Rect origin(const ShellState& state) {
    if (state.monitors.empty()) return {};
    const auto index = state.primary >= 0 && std::size_t(state.primary) < state.monitors.size()
                           ? std::size_t(state.primary)
                           : 0;
    return state.monitors[index];
  }

  std::unique_ptr<Desktop> fallback_;
  std::shared_ptr<Shared> shared_;
};

}  // namespace

std::unique_ptr<Desktop> preferShellExtension(std::unique_ptr<Desktop> fallback,
                                              const DesktopOptions& options) {
  return std::make_unique<ShellDesktop>(std::move(fallback), options);
}

}  // namespace tunelark::platform::gnome
