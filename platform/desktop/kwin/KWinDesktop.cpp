// One connection both calls KWin and receives the script's reports; queries answer from the
// last report, so they never wait on KWin once the first one came.
#include "platform/desktop/kwin/KWinDesktop.hpp"

#include <filesystem>
#include <fstream>
#include <mutex>

#include "platform/desktop/detail/DesktopLink.hpp"
#include "platform/desktop/kwin/KWinBus.hpp"
#include "platform/desktop/kwin/KWinReport.hpp"
#include "platform/desktop/kwin/ScriptPlace.hpp"

namespace tunelark::platform::kwin {

namespace {

using Clock = std::chrono::steady_clock;

// A KWin that does not answer costs one such wait, which leaves a probe within its two seconds.
constexpr auto kCallLimit = std::chrono::milliseconds(1000);
// The script reports at its start; a query made before that waits this long for it.
constexpr auto kFirstReportLimit = std::chrono::milliseconds(1000);

Rect moved(Rect rect, const Rect& origin) {
  rect.x -= origin.x;
  rect.y -= origin.y;
  return rect;
}

// The main output: the one at 0,0, else the first.
Rect origin(const KWinReport& report) {
  for (const auto& output : report.outputs) {
    if (output.x == 0 && output.y == 0) return output;
  }
  return report.outputs.empty() ? Rect{} : report.outputs.front();
}

// Everything a handler needs; handlers hold it weakly. Every member is guarded by `mutex`.
struct Shared : detail::DesktopLink<Shared> {
  // Set before the object is shared, never changed afterwards.
  std::unique_ptr<ScriptPlace> place;
  std::unique_ptr<KWinBus> bus;
  std::optional<KWinReport> report;
  // True once a query waited for this connection's first report: a script that never
  // reports must not hold up every query.
  bool awaited = false;

  std::unique_ptr<ReadableWatch> watch;

  bool usable() const { return bus && !bus->broken() && !bus->kwinLost(); }

  // Loads the script anew.
  bool open() {
    auto fresh = KWinBus::open();
    if (!fresh || !fresh->findScripting(kCallLimit)) return false;
    place->removeStale([&fresh](const std::string& stale) { fresh->unloadScript(stale); });
    {
      std::ofstream out(place->file(), std::ios::trunc);
      out << reportScript(fresh->uniqueName());
      if (!out.flush()) return false;
    }
    if (!fresh->runScript(place->file().string(), place->plugin(), kCallLimit)) return false;
    bus = std::move(fresh);
    awaited = false;
    return true;
  }

  void drop() {
    watch.reset();
    if (bus && !bus->broken() && !bus->kwinLost()) bus->unloadScript(place->plugin());
    bus.reset();
    report.reset();
  }

  bool listen() {
    std::weak_ptr<Shared> weak = weak_from_this();
    auto onReadable = [weak] {
      if (auto self = weak.lock()) self->readEvents();
    };
    watch = std::make_unique<ReadableWatch>(*queue, bus->fd(), onReadable);
    // Messages that came with a call's reply already sit inside libdbus.
    queue->async(onReadable);
    return true;
  }

  // Takes what arrived; true when the answers may have changed.
  bool take(bool arrived) {
    if (!usable()) {
      const bool had = bus != nullptr;
      drop();
      return had;
    }
    if (!arrived || !bus->lastReport()) return false;
    auto fresh = parseReport(*bus->lastReport());
    if (!fresh) return false;
    const bool changed =
        !report || fresh->outputs != report->outputs ||
        fresh->active.has_value() != report->active.has_value() ||
        (fresh->active && (fresh->active->pid != report->active->pid ||
                           fresh->active->frame != report->active->frame ||
                           fresh->active->fullScreen != report->active->fullScreen ||
                           fresh->active->resourceClass != report->active->resourceClass ||
                           fresh->active->desktopFileName != report->active->desktopFileName));
    report = std::move(fresh);
    return changed;
  }

  void readEvents() {
    notifyIf([this] { return bus && take(bus->process()); });
  }

  // Tells the observer when a connection went and none came back.
  bool retry() {
    const bool had = bus != nullptr;
    return !connect() && had;
  }

  // The last report; none while KWin does not answer.
  std::optional<KWinReport> state() {
    std::lock_guard lock(mutex);
    if (!connect()) return std::nullopt;
    take(bus->process());
    const auto deadline = Clock::now() + kFirstReportLimit;
    while (bus && !report && !awaited && Clock::now() < deadline) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      take(bus->wait(left));
    }
    awaited = true;
    return report;
  }
};

class KWinDesktop final : public Desktop {
 public:
  explicit KWinDesktop(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

  ~KWinDesktop() override { shared_->close(); }

  std::optional<FrontApplication> frontmostApplication() override {
    const auto state = shared_->state();
    if (!state || !state->active) return std::nullopt;
    FrontApplication front;
    if (state->active->pid > 0) front.processIdentifier = state->active->pid;
    if (!state->active->resourceClass.empty()) front.identifier = state->active->resourceClass;
    if (!state->active->desktopFileName.empty()) {
      front.applicationId = state->active->desktopFileName;
    }
    return front;
  }

  std::optional<std::vector<WindowInfo>> onScreenWindows() override {
    const auto state = shared_->state();
    if (!state) return std::nullopt;
    std::vector<WindowInfo> windows;
    if (state->active) {
      WindowInfo window;
      if (state->active->pid > 0) window.ownerPid = state->active->pid;
      window.layer = kLayerNormal;
      window.bounds = moved(state->active->frame, origin(*state));
      windows.push_back(window);
    }
    return windows;
  }

  DisplayList activeDisplays(std::size_t room) override {
    const auto state = shared_->state();
    if (!state) return DisplayList{kDisplayListFailed, {}};
    DisplayList list;
    const Rect zero = origin(*state);
    for (std::size_t i = 0; i < state->outputs.size() && i < room; ++i) {
      const auto& output = state->outputs[i];
      list.displays.push_back(
          DisplayInfo{std::uint32_t(i + 1), moved(output, zero), output == zero});
    }
    return list;
  }

  void observeChanges(EventQueue& queue, Task handler) override {
    std::lock_guard lock(shared_->mutex);
    auto& s = *shared_;
    s.watch.reset();
    s.observe(queue, std::make_shared<Task>(std::move(handler)));
    if (s.usable()) s.listen();
  }

 private:
  std::shared_ptr<Shared> shared_;
};

}  // namespace

std::unique_ptr<Desktop> openKWinDesktop(const DesktopOptions& options) {
  auto shared = std::make_shared<Shared>();
  shared->place = ScriptPlace::make(options);
  if (!shared->place || !shared->start(options)) return nullptr;
  return std::make_unique<KWinDesktop>(shared);
}

}  // namespace tunelark::platform::kwin
