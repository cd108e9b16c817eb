// A scriptable desktop: tests set what each query answers and announce changes by hand.
#pragma once

#include <optional>
#include <vector>

#include "platform/desktop/Desktop.hpp"

namespace tunelark::test {

class FakeDesktop final : public platform::Desktop {
 public:
  std::optional<platform::FrontApplication> front;
  std::optional<std::vector<platform::WindowInfo>> windows = std::vector<platform::WindowInfo>{};
  platform::DisplayList displays;
  int queries = 0;  // calls of the three queries so far

  std::optional<platform::FrontApplication> frontmostApplication() override;
  std::optional<std::vector<platform::WindowInfo>> onScreenWindows() override;
  platform::DisplayList activeDisplays(std::size_t room) override;
  void observeChanges(platform::EventQueue& queue, platform::Task handler) override;

  // Calls the observer's handler on its queue, as a desktop change would; false when
  // nobody observes.
  bool announce();

  // Shorthands for scripts.
  static platform::WindowInfo window(std::int32_t pid, platform::Rect bounds,
                                     std::int32_t layer = platform::kLayerNormal);
  static platform::DisplayInfo display(std::uint32_t id, platform::Rect bounds, bool main = false);

 private:
  platform::EventQueue* queue_ = nullptr;
  platform::Task handler_;
};

}  // namespace tunelark::test
