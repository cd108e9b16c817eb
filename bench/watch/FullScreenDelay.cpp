// How soon a full-screen change reaches the watcher: from the start of `wmctrl` to the
// desktop's change notification whose fullScreen() answer shows the change, over 20
// changes on a private Xvfb with openbox. Printed beside two floors measured in the same
// run: the time wmctrl itself takes, and the first moment a loop that asks fullScreen()
// without pause sees the change. Also the cost of one fullScreen() call.
#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include "bench/watch/Figures.hpp"
#include "platform/desktop/Desktop.hpp"
#include "support/XServer.hpp"
#include "watch/FrontWatch.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using tunelark::fullScreen;
using tunelark::test::TestWindow;
using tunelark::test::XServer;

constexpr int kChanges = 20;
const std::string kFull =
    "0\x1f"
    "0\x1f"
    "1280\x1f"
    "800";

using tunelark::bench::Figures;
using tunelark::bench::ms;

class Notifications {
 public:
  void add(std::string answer) {
    std::lock_guard lock(mutex_);
    seen_.emplace_back(Clock::now(), std::move(answer));
    changed_.notify_all();
  }
  std::optional<Clock::time_point> await(Clock::time_point since, const std::string& answer) {
    std::unique_lock lock(mutex_);
    std::optional<Clock::time_point> found;
    changed_.wait_for(lock, 3s, [&] {
      for (const auto& [when, text] : seen_) {
        if (when >= since && text == answer) found = when;
        if (found) return true;
      }
      return false;
    });
    return found;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::pair<Clock::time_point, std::string>> seen_;
};

bool toggle(const XServer& server, const TestWindow& window, bool on) {
  return server.run(
      {"wmctrl", "-i", "-r", window.idText(), "-b", on ? "add,fullscreen" : "remove,fullscreen"});
}

}  // namespace

int main() {
  XServer server;
  if (!server.started()) {
    std::fprintf(stderr, "no X server: %s\n", server.why().c_str());
    return 1;
  }
  Notifications notifications;
  tunelark::platform::EventQueue queue("bench.desktop");
  queue.startThread();
  auto desktop = tunelark::platform::openDesktop({server.display()});
  desktop->observeChanges(queue, [&] { notifications.add(fullScreen(*desktop)); });

  TestWindow window(server, "Bench");
  if (!tunelark::test::waitFor(
          [&] { return tunelark::test::activeWindowOf(server.display()) == window.id(); })) {
    std::fprintf(stderr, "the window was never activated\n");
    return 1;
  }

  Figures notified, tool, polled;
  for (int i = 0; i < kChanges; ++i) {
    const bool on = i % 2 == 0;
    const auto start = Clock::now();
    if (!toggle(server, window, on)) return 1;
    tool.add(ms(Clock::now() - start));
    const auto seen = notifications.await(start, on ? kFull : "");
    if (!seen) {
      std::fprintf(stderr, "change %d was never announced\n", i);
      return 1;
    }
    notified.add(ms(*seen - start));
    std::this_thread::sleep_for(50ms);
  }

  // The floor: a second desktop asked without pause from the start of the tool.
  auto poller = tunelark::platform::openDesktop({server.display()});
  for (int i = 0; i < kChanges; ++i) {
    const bool on = i % 2 == 0;
    const auto start = Clock::now();
    std::thread tool([&] { toggle(server, window, on); });
    while (fullScreen(*poller) != (on ? kFull : "")) {
    }
    polled.add(ms(Clock::now() - start));
    tool.join();
    std::this_thread::sleep_for(50ms);
  }

  Figures call;
  for (int i = 0; i < 1000; ++i) {
    const auto start = Clock::now();
    (void)fullScreen(*poller);
    call.add(ms(Clock::now() - start));
  }

  std::printf("full-screen change to notification, %d changes:\n", kChanges);
  notified.print("wmctrl start -> notification with the new answer");
  tool.print("floor: wmctrl start -> wmctrl exit");
  polled.print("floor: wmctrl start -> seen by a busy poll");
  call.print("one fullScreen() call (2 windows)");
  queue.sync([&] { desktop.reset(); });
  return 0;
}
