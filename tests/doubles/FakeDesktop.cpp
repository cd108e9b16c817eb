/*
 * Plays back a desktop set by a test: the three queries return public fields and count themselves
 * in queries, while announce() queues the handler stored by observeChanges().
 */
#include "doubles/FakeDesktop.hpp"

namespace tunelark::test {

std::optional<platform::FrontApplication> FakeDesktop::frontmostApplication() {
  ++queries;
  return front;
}

std::optional<std::vector<platform::WindowInfo>> FakeDesktop::onScreenWindows() {
  ++queries;
  return windows;
}

platform::DisplayList FakeDesktop::activeDisplays(std::size_t room) {
  ++queries;
  // The cut is made on a copy: with three displays and room for two, the caller gets two and the
  // script keeps three.
  auto result = displays;
  if (result.displays.size() > room) result.displays.resize(room);
  return result;
}

void FakeDesktop::observeChanges(platform::EventQueue& queue, platform::Task handler) {
  queue_ = &queue;
  handler_ = std::move(handler);
}

bool FakeDesktop::announce() {
  if (queue_ == nullptr || !handler_) return false;
  // The handler is not moved from, so it can be announced again.
  queue_->async(handler_);
  return true;
}

platform::WindowInfo FakeDesktop::window(std::int32_t pid, platform::Rect bounds,
                                         std::int32_t layer) {
  return {pid, layer, bounds};
}

platform::DisplayInfo FakeDesktop::display(std::uint32_t id, platform::Rect bounds, bool main) {
  return {id, bounds, main};
}

}  // namespace tunelark::test
