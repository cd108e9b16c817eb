#include "watch/WatchMode.hpp"

#include <string>
#include <thread>

#include "nowplaying/NowPlaying.hpp"
#include "output/Output.hpp"
#include "output/RecordFormat.hpp"
#include "platform/desktop/ShellExtension.hpp"
#include "platform/system/Input.hpp"
#include "platform/system/Sandbox.hpp"
#include "process/Exit.hpp"
#include "process/Process.hpp"
#include "process/Version.hpp"
#include "watch/CommandReader.hpp"
#include "watch/SandboxNotes.hpp"

namespace tunelark {

namespace {

constexpr auto kCheckInterval = std::chrono::seconds(1);
constexpr auto kCheckLeeway = std::chrono::milliseconds(100);

}  // namespace

WatchMode::WatchMode(std::int32_t pid) : pid_(pid) {
  tunelark = pid;
}

void WatchMode::run() {
  emit(tagged(kTagHello, {kVersion}));
  if (const auto sandbox = platform::currentSandbox()) {
    for (auto& line : withheldServices(*sandbox, currentSession())) emit(tagged(kTagNote, {line}));
  }

  nowPlaying_ = std::make_shared<NowPlaying>(mainLoop_);
  nowPlaying_->start();

  std::thread(serveRequests, platform::kStandardInput, nowPlaying_).detach();

  platform::DesktopOptions options;
  options.watchedProcess = pid_;
  options.sandboxApplication = sandboxApplication;
  desktop_ = platform::openDesktop(std::move(options));
  if (platform::shellExtension() == platform::ShellExtension::missing) {
    emit(
        tagged(kTagNote, {std::string("full-screen detection on GNOME needs the Shell extension ") +
                          platform::kShellExtensionUuid}));
  }
  front_.emplace(*desktop_);
  // Both handlers run on mainLoop_, as check() needs; this object outlives them. Changes
  // are observed before the first check, so that none made in between waits for the timer.
  desktop_->observeChanges(mainLoop_, [this] { front_->check(); });
  front_->check();
  checkTimer_.emplace(mainLoop_, kCheckInterval, kCheckInterval, kCheckLeeway,
                      [this] { front_->check(); });

  mainLoop_.run();
  endProcess(0);
}

void runWatch(std::int32_t pid) {
  // Lives until the process ends: run() never returns.
  static WatchMode mode(pid);
  mode.run();
}

}  // namespace tunelark
