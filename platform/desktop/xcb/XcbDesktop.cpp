// The desktop on X11: one connection for the queries and, while someone observes, a second
// one that only listens, so that no event can wait unseen behind a query's replies.
#include "platform/desktop/xcb/XcbDesktop.hpp"

#include <xcb/xcb.h>

#include "platform/desktop/Desktop.hpp"
#include "platform/desktop/detail/DesktopLink.hpp"
#include "platform/desktop/xcb/Connection.hpp"
#include "platform/desktop/xcb/Queries.hpp"

namespace tunelark::platform {

namespace {

// Everything a handler needs; handlers hold it weakly. Every member is guarded by `mutex`.
struct Shared : detail::DesktopLink<Shared> {
  std::shared_ptr<xcb::Connection> query;
  std::shared_ptr<xcb::Connection> events;
  std::unique_ptr<ReadableWatch> watch;
  xcb_window_t followed = 0;

  bool usable() const {
    return query && !query->broken() && (queue == nullptr || (events && !events->broken()));
  }

  bool open() {
    std::string why;
    query = xcb::Connection::open(options.display, why);
    if (!query) return false;
    return true;
  }

  // Closes both connections. The listening one closes only when its watch has let go of
  // the descriptor, so its number cannot be reused under the watch.
  void drop() {
    watch.reset();
    events.reset();
    query.reset();
    followed = 0;
  }

  bool listen() {
    std::string why;
    events = xcb::Connection::open(options.display, why);
    if (!events) return false;
    const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_change_window_attributes(events->get(), events->root(), XCB_CW_EVENT_MASK, &mask);
    followed = 0;
    follow();
    xcb_flush(events->get());
    if (events->broken()) return false;
    auto connection = events;
    std::weak_ptr<Shared> weak = weak_from_this();
    auto onReadable = [weak, connection] {
      if (auto self = weak.lock()) self->readEvents(connection);
    };
    watch = std::make_unique<ReadableWatch>(*queue, connection->fd(), onReadable);
    // Events that arrived during follow()'s round trips already sit inside XCB.
    queue->async(onReadable);
    return true;
  }

  // Moves the subscription to the window that is active now.
  void follow() {
    const xcb_window_t active = xcb::activeWindow(*events);
    if (active == followed) return;
    if (followed != 0) {
      const std::uint32_t none = XCB_EVENT_MASK_NO_EVENT;
      xcb_change_window_attributes(events->get(), followed, XCB_CW_EVENT_MASK, &none);
    }
    if (active != 0) {
      const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE | XCB_EVENT_MASK_STRUCTURE_NOTIFY;
      xcb_change_window_attributes(events->get(), active, XCB_CW_EVENT_MASK, &mask);
    }
    followed = active;
    xcb_flush(events->get());
  }

  bool matters(const xcb_generic_event_t& event) {
    const auto& atoms = events->atoms();
    switch (event.response_type & 0x7f) {
      case XCB_PROPERTY_NOTIFY: {
        const auto& p = reinterpret_cast<const xcb_property_notify_event_t&>(event);
        if (p.window == events->root()) {
          if (p.atom == atoms.activeWindow) {
            follow();
            return true;
          }
          return p.atom == atoms.clientListStacking;
        }
        return p.window == followed && (p.atom == atoms.state || p.atom == atoms.frameExtents);
      }
      case XCB_CONFIGURE_NOTIFY:
        return reinterpret_cast<const xcb_configure_notify_event_t&>(event).window == followed;
      case XCB_UNMAP_NOTIFY:
        return reinterpret_cast<const xcb_unmap_notify_event_t&>(event).window == followed;
      case XCB_DESTROY_NOTIFY:
        return reinterpret_cast<const xcb_destroy_notify_event_t&>(event).window == followed;
      default:
        return false;  // errors of a window that went away, and the rest
    }
  }

  // On the observer's queue: takes every waiting event and calls the handler once when
  // any of them matters. A connection that broke is dropped and announced.
  void readEvents(const std::shared_ptr<xcb::Connection>& connection) {
    notifyIf([&] {
      if (connection != events) return false;
      bool changed = false;
      while (xcb::Reply<xcb_generic_event_t> event{xcb_poll_for_event(connection->get())}) {
        changed = matters(*event) || changed;
      }
      if (connection->broken()) {
        drop();
        changed = true;
      }
      return changed;
    });
  }

  // Runs a query on a usable connection; a connection found broken afterwards is dropped.
  template <class Result, class Query>
  Result ask(Result none, Query query) {
    std::lock_guard lock(mutex);
    if (!connect()) return none;
    Result result = query(*this->query);
    if (this->query->broken()) {
      drop();
      return none;
    }
    return result;
  }
};

class XcbDesktop final : public Desktop {
 public:
  explicit XcbDesktop(DesktopOptions options) : shared_(std::make_shared<Shared>()) {
    shared_->start(std::move(options));
  }

  ~XcbDesktop() override { shared_->close(); }

  std::optional<FrontApplication> frontmostApplication() override {
    return shared_->ask(std::optional<FrontApplication>{},
                        [](const xcb::Connection& x) { return xcb::frontmostApplication(x); });
  }

  std::optional<std::vector<WindowInfo>> onScreenWindows() override {
    return shared_->ask(std::optional<std::vector<WindowInfo>>{},
                        [](const xcb::Connection& x) { return xcb::onScreenWindows(x); });
  }

  DisplayList activeDisplays(std::size_t room) override {
    return shared_->ask(DisplayList{kDisplayListFailed, {}},
                        [room](const xcb::Connection& x) { return xcb::activeDisplays(x, room); });
  }

  void observeChanges(EventQueue& queue, Task handler) override {
    std::lock_guard lock(shared_->mutex);
    auto& s = *shared_;
    s.watch.reset();
    s.events.reset();
    s.followed = 0;
    s.observe(queue, std::make_shared<Task>(std::move(handler)));
    if (s.query && !s.query->broken() && !s.listen()) s.drop();
  }

 private:
  std::shared_ptr<Shared> shared_;
};

}  // namespace

std::unique_ptr<Desktop> openX11Desktop(DesktopOptions options) {
  return std::make_unique<XcbDesktop>(std::move(options));
}

}  // namespace tunelark::platform
