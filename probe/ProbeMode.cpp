#include "probe/ProbeMode.hpp"

#include <chrono>
#include <string>

#include "audio/DeviceQueries.hpp"
#include "base/Decimal.hpp"
#include "nowplaying/Adapter.hpp"
#include "output/Output.hpp"
#include "platform/desktop/ShellExtension.hpp"
#include "platform/system/Sandbox.hpp"
#include "platform/system/SystemInfo.hpp"
#include "probe/ReportText.hpp"
#include "process/Exit.hpp"
#include "process/Process.hpp"
#include "process/Version.hpp"
#include "watch/FrontWatch.hpp"
#include "watch/SandboxNotes.hpp"

namespace tunelark {

namespace {

constexpr std::chrono::milliseconds kAdapterLimit{1500};  // said as "1.5 s" in the report

// `answers`: a sound server answers; without one no default is asked for.
void reportDevices(platform::AudioObjects& objects, const std::vector<DeviceEntry>& devices,
                   bool output, bool answers) {
  const std::string direction = output ? "output" : "input";
  std::vector<AudioObjectID> kept;
  for (const auto& device : devices) {
    if (output ? device.output : device.input) kept.push_back(device.id);
  }
  emit("sound " + direction + " devices: " + std::to_string(kept.size()));
  for (const auto id : kept) emit("  " + deviceName(objects, id));
  std::string name = "none";
  if (const auto device = answers ? defaultDevice(objects, output) : std::nullopt) {
    name = stringProperty(objects, *device, platform::kSelectorName).value_or("?");
  }
  emit("  default " + direction + ": " + name);
}

// The system tap can exist exactly when a sound server answers.
bool soundServerAnswers(platform::AudioObjects& objects) {
  std::uint32_t size = 0;
  const platform::AudioObjectPropertyAddress devices{
      platform::kSelectorDevices, platform::kScopeGlobal, platform::kElementMain};
  return objects.getPropertyDataSize(platform::kAudioObjectSystemObject, devices, 0, nullptr,
                                     size) == 0;
}

// The adapter's "get", launched before the other questions so that it runs while they are
// asked. A player or an adapter that never answers must not hold the report up: with the
// rest of the report it stays within 2 s.
class AdapterQuery {
 public:
  AdapterQuery() {
    const auto framework = adapterFramework();
    if (!framework) {
      line_ = "now playing: no adapter beside the helper";
      return;
    }
    auto child = runAdapter(*framework, {"get", "--micros", "--no-artwork"});
    child.setTimeLimit(kAdapterLimit);
    std::string why;
    if (!run_.launch(std::move(child), why)) {
      line_ = "now playing: the adapter would not start (" + why + ")";
    }
  }

  // Waits for the run, if any; call once.
  std::string line() {
    if (!line_.empty()) return line_;
    const auto captured = run_.finish();
    if (captured.timedOut) {
      return "now playing: the adapter gave no answer in 1.5 s";
    }
    return "now playing (adapter, exit " + std::to_string(captured.status) +
           "): " + adapterOutputText(captured.output);
  }

 private:
  platform::CapturedRun run_;
  std::string line_;  // the line when there is no run to wait for
};

// Said on GNOME only, where the windows of other applications are known through the
// project's Shell extension alone.
void reportShellExtension() {
  const std::string uuid = platform::kShellExtensionUuid;
  switch (platform::shellExtension()) {
    case platform::ShellExtension::notNeeded:
      return;
    case platform::ShellExtension::answering:
      emit("GNOME Shell extension " + uuid + ": answering");
      return;
    case platform::ShellExtension::missing:
      emit("GNOME Shell extension " + uuid + ": not answering (full-screen detection needs it)");
      return;
  }
}

// Inside a Flatpak sandbox: which one, and what it withholds.
void reportSandbox() {
  const auto sandbox = platform::currentSandbox();
  if (!sandbox) return;
  emit("sandbox: Flatpak application " + sandbox->application);
  for (const auto& line : withheldServices(*sandbox, currentSession())) emit(line);
}

void reportScreens(platform::Desktop& desktop) {
  const auto list = desktop.activeDisplays(platform::kMaxDisplays);
  if (list.status != 0) return;
  for (const auto& display : list.displays) {
    const auto& b = display.bounds;
    emit("screen " + decimal(b.minX()) + "," + decimal(b.minY()) + " " + decimal(b.width) + "x" +
         decimal(b.height) + (display.main ? " (main)" : ""));
  }
}

}  // namespace

void ProbeMode::run() {
  AdapterQuery adapter;
  emit("tunelark-helper " + std::string(kVersion) + ", Linux " + platform::kernelRelease());
  reportSandbox();

  server_ = platform::makeSoundServer();
  auto& objects = server_->platform().objects;
  // Asked first and once: a server that does not answer costs one wait, not one a question.
  const bool answers = soundServerAnswers(objects);
  const auto devices = answers ? allDevices(objects) : std::vector<DeviceEntry>{};
  reportDevices(objects, devices, true, answers);
  reportDevices(objects, devices, false, answers);
  emit(answers ? "system tap: available (PulseAudio-compatible sound server)"
               : "system tap: not on this system (no sound server)");

  emit(adapter.line());

  platform::DesktopOptions options;
  options.sandboxApplication = sandboxApplication;
  desktop_ = platform::openDesktop(std::move(options));
  reportShellExtension();
  reportScreens(*desktop_);
  const auto front = desktop_->frontmostApplication();
  const std::string identifier =
      front && front->identifier && !front->identifier->empty() ? *front->identifier : "nothing";
  emit("in front: " + identifier + (fullScreen(*desktop_).empty() ? "" : " (full screen)"));
  // The sound server's and the desktop's threads are not stopped: nothing is left to do.
  endProcess(0);
}

void runProbe() {
  // Lives until the process ends: run() never returns.
  static ProbeMode mode;
  mode.run();
}

}  // namespace tunelark
