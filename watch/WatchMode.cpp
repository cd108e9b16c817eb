#include "watch/WatchMode.hpp"

#include <cstdlib>
#include <thread>

#include "app/Globals.hpp"
#include "nowplaying/NowPlaying.hpp"
#include "output/Output.hpp"
#include "platform/Desktop.hpp"
#include "platform/EventLoop.hpp"
#include "platform/Input.hpp"
#include "platform/ShellExtension.hpp"
#include "watch/CommandReader.hpp"
#include "watch/FrontWatch.hpp"

namespace tunelark {

namespace {

constexpr auto kCheckInterval = std::chrono::seconds(1);
constexpr auto kCheckLeeway = std::chrono::milliseconds(100);

}  // namespace

void runWatch(std::int32_t pid) {
  tunelark = pid;
  emit(tagged("H", {kVersion}));

  platform::EventQueue mainLoop("tunelark.main");
  auto nowPlaying = std::make_shared<NowPlaying>(mainLoop);
  nowPlaying->start();

  std::thread(serveRequests, platform::kStandardInput, nowPlaying).detach();

  platform::DesktopOptions options;
  options.watchedProcess = pid;
  const auto desktop = platform::openDesktop(std::move(options));
  if (platform::shellExtension() == platform::ShellExtension::missing) {
    emit(tagged("L", {std::string("full-screen detection on GNOME needs the Shell extension ") +
                      platform::kShellExtensionUuid}));
  }
  const auto front = std::make_shared<FrontWatch>(*desktop);
  front->check();
  const platform::RepeatingTimer timer(mainLoop, kCheckInterval, kCheckInterval, kCheckLeeway,
                                       [front] { front->check(); });
  desktop->observeChanges(mainLoop, [front] { front->check(); });

  mainLoop.run();
  std::_Exit(0);
}

}  // namespace tunelark
