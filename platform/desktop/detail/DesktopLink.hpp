// The connection machinery every desktop shares: one lock, a new connection tried at most
// every retryInterval, and the observer that observeChanges() named, told of changes on its
// queue's thread.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "platform/desktop/Desktop.hpp"
#include "platform/system/EventLoop.hpp"

namespace tunelark::platform::detail {

// The base of a desktop's shared state `Self`, which a shared_ptr owns (queued handlers hold
// it weakly). `Self` provides:
//   bool usable() const;  // the connection works
//   void drop();          // closes what is open; the watches let go of their descriptors first
//   bool open();          // opens anew after drop(); true when connected
//   bool listen();        // while observed: watches the new connection; false when it cannot
// and may hide retry() below. Each of them runs with `mutex` held.
//
// Every member is guarded by `mutex`. Member functions expect it held, except start(),
// close() and notifyIf(), which take it.
template <class Self>
struct DesktopLink : std::enable_shared_from_this<Self> {
  std::mutex mutex;
  DesktopOptions options;
  EventQueue* queue = nullptr;  // set while observed

  // Keeps `options` and makes the first attempt to connect; true when it connected. Once,
  // before the object is shared.
  bool start(DesktopOptions options) {
    std::lock_guard lock(mutex);
    this->options = std::move(options);
    return connect();
  }

  // Forgets the observer and drops the connection: no handler call starts after it. For the
  // desktop's destructor.
  void close() {
    std::lock_guard lock(mutex);
    retryTimer_.reset();
    queue = nullptr;
    handler_.reset();
    self().drop();
  }

  // Gives a usable connection, connecting again when the last attempt is old enough.
  bool connect() {
    if (self().usable()) return true;
    self().drop();
    const auto now = std::chrono::steady_clock::now();
    if (lastAttempt_ && now - *lastAttempt_ < options.retryInterval) return false;
    lastAttempt_ = now;
    if (!self().open()) return false;
    if (queue == nullptr) return true;
    if (!self().listen()) {
      self().drop();
      return false;
    }
    // A new connection is announced to the observer.
    announceLater();
    return true;
  }

  // The retry timer's step: true when the observer is to be told. Nobody may ask while the
  // desktop is gone, so the observer's timer looks again by itself.
  bool retry() {
    connect();
    return false;
  }

  // From now on `handler` runs on `queue` for each change, and retry() runs there every
  // retryInterval. Replaces an earlier observer. `queue` must outlive this object.
  void observe(EventQueue& queue, std::shared_ptr<Task> handler) {
    retryTimer_.reset();
    this->queue = &queue;
    handler_ = std::move(handler);
    const auto every = options.retryInterval;
    std::weak_ptr<Self> weak = this->weak_from_this();
    retryTimer_ = std::make_unique<RepeatingTimer>(queue, every, every, every / 10, [weak] {
      if (auto self = weak.lock()) self->notifyIf([&self] { return self->retry(); });
    });
  }

  // Takes `mutex`, runs `changed` under it and calls the observer's handler once it is
  // released, when `changed` said so. On the observer's queue's thread (the handler's).
  template <class Changed>
  void notifyIf(Changed changed) {
    std::shared_ptr<Task> call;
    {
      std::lock_guard lock(mutex);
      if (changed()) call = handler_;
    }
    if (call) (*call)();
  }

  // Tells the observer on its queue soon, as for a new connection. Only while observed.
  void announceLater() {
    std::weak_ptr<Self> weak = this->weak_from_this();
    queue->async([weak] {
      if (auto self = weak.lock()) self->notifyIf([] { return true; });
    });
  }

 private:
  Self& self() { return static_cast<Self&>(*this); }
  const Self& self() const { return static_cast<const Self&>(*this); }

  std::optional<std::chrono::steady_clock::time_point> lastAttempt_;
  std::shared_ptr<Task> handler_;
  std::unique_ptr<RepeatingTimer> retryTimer_;
};

}  // namespace tunelark::platform::detail
