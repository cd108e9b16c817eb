#include "support/PipeWireServer.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace tunelark::test {

namespace {

using namespace std::chrono_literals;

// On a loaded two-core machine three daemons and a session manager take a while.
constexpr auto kStartLimit = 30s;

// WirePlumber settings for a test: only the devices the test makes, none of the
// machine's sound cards, cameras or Bluetooth devices.
constexpr const char* kNoHardware =
    "alsa_monitor.enabled = false\n"
    "v4l2_monitor.enabled = false\n"
    "libcamera_monitor.enabled = false\n";
constexpr const char* kNoBluetooth = "bluez_monitor.enabled = false\n";
// The same for WirePlumber 0.5 and later, which read SPA-JSON fragments instead of Lua.
constexpr const char* kNoDevicesProfile =
    "wireplumber.profiles = {\n"
    "  main = {\n"
    "    monitor.alsa = disabled\n"
    "    monitor.alsa-midi = disabled\n"
    "    monitor.v4l2 = disabled\n"
    "    monitor.libcamera = disabled\n"
    "    monitor.bluez = disabled\n"
    "    monitor.bluez-midi = disabled\n"
    "  }\n"
    "}\n";
// The graph may run at 44100 Hz, the rate of the tests' devices and sounds, as PulseAudio
// does: no resampling in the server, whose filters ring when a client underruns under load
// and would put peaks into a test tone that were never played.
constexpr const char* kGraphRates =
    "context.properties = { default.clock.allowed-rates = [ 44100 48000 ] }\n";

// The second column of each line of `pactl list short ...`.
std::vector<std::string> names(const std::string& listing) {
  std::vector<std::string> found;
  std::istringstream lines(listing);
  for (std::string line; std::getline(lines, line);) {
    const auto tab = line.find('\t');
    if (tab == std::string::npos) continue;
    found.push_back(line.substr(tab + 1, line.find('\t', tab + 1) - tab - 1));
  }
  return found;
}

// The value after "NAME: " in `pactl info`.
std::string infoField(const std::string& info, const std::string& name) {
  const auto at = info.find(name + ": ");
  if (at == std::string::npos) return "";
  const auto from = at + name.size() + 2;
  return info.substr(from, info.find('\n', from) - from);
}

bool isMonitor(const std::string& name) {
  return name.size() > 8 && name.compare(name.size() - 8, 8, ".monitor") == 0;
}

}  // namespace

PipeWireServer::PipeWireServer(SoundSetup setup) : setup_(std::move(setup)) {
  const auto& root = folder_.path();
  for (const char* folder :
       {"runtime", "home", "state", "config/pulse", "config/wireplumber/main.lua.d",
        "config/wireplumber/bluetooth.lua.d", "config/wireplumber/wireplumber.conf.d"}) {
    std::filesystem::create_directories(root / folder);
  }
  chmod((root / "runtime").c_str(), 0700);
  // After the system's 50-*-config files, before they are acted on in 90-enable-all.
  std::ofstream(root / "config/wireplumber/main.lua.d/60-tunelark-tests.lua") << kNoHardware;
  std::ofstream(root / "config/wireplumber/bluetooth.lua.d/60-tunelark-tests.lua") << kNoBluetooth;
  std::ofstream(root / "config/wireplumber/wireplumber.conf.d/60-tunelark-tests.conf")
      << kNoDevicesProfile;
  std::ofstream(root / "config/pipewire/pipewire.conf.d/60-tunelark-tests.conf") << kGraphRates;
  // No client may start a server of its own next to this one.
  std::ofstream(root / "config/pulse/client.conf") << "autospawn = no\n";
  const auto runtime = (root / "runtime").string();
  environment_ = {{"XDG_RUNTIME_DIR", runtime},
                  {"PIPEWIRE_RUNTIME_DIR", runtime},
                  {"PIPEWIRE_REMOTE", std::nullopt},
                  {"HOME", (root / "home").string()},
                  {"XDG_CONFIG_HOME", (root / "config").string()},
                  {"XDG_STATE_HOME", (root / "state").string()},
                  {"PULSE_SERVER", "unix:" + runtime + "/pulse/native"},
                  {"PULSE_RUNTIME_PATH", runtime + "/pulse"},
                  {"PULSE_CLIENTCONFIG", (root / "config/pulse/client.conf").string()}};
  std::string why;
  bus_ = SessionBus::start(why, root / "bus");
  if (!bus_) {
    error_ = why;
    return;
  }
  environment_["DBUS_SESSION_BUS_ADDRESS"] = bus_->address();
  start();
}

PipeWireServer::~PipeWireServer() {
  kill();
  bus_.reset();
}

bool PipeWireServer::start() {
  if (started_) return true;
  if (!bus_) return false;
  const auto deadline = Clock::now() + kStartLimit;
  try {
    launch(deadline);
    addDevices();
    settle(deadline);
  } catch (const std::exception& e) {
    error_ = e.what() + logs();
    kill();
    return false;
  }
  started_ = true;
  return true;
}

void PipeWireServer::launch(Clock::time_point deadline) {
  const auto& root = folder_.path();
  pipewire_ = std::make_unique<Daemon>(std::vector<std::string>{"pipewire"}, environment_,
                                       root / "pipewire.log");
  await([&] { return std::filesystem::exists(root / "runtime/pipewire-0"); }, deadline,
        "pipewire did not open its socket");
  wireplumber_ = std::make_unique<Daemon>(std::vector<std::string>{"wireplumber"}, environment_,
                                          root / "wireplumber.log");
  pulse_ = std::make_unique<Daemon>(std::vector<std::string>{"pipewire-pulse"}, environment_,
                                    root / "pipewire-pulse.log");
  await([&] { return pactl({"info"}).status == 0; }, deadline, "pipewire-pulse did not answer");
}

void PipeWireServer::killSessionManager() {
  wireplumber_.reset();
}

bool PipeWireServer::startSessionManager() {
  if (!started_ || wireplumber_) return started_;
  try {
    wireplumber_ = std::make_unique<Daemon>(std::vector<std::string>{"wireplumber"}, environment_,
                                            folder_.path() / "wireplumber.log");
    settle(Clock::now() + kStartLimit);
  } catch (const std::exception& e) {
    error_ = e.what() + logs();
    return false;
  }
  return true;
}

void PipeWireServer::addDevices() {
  for (const auto& device : setup_) {
    std::vector<std::string> load{"load-module"};
    const std::string rate = "rate=" + std::to_string(device.rate);
    const std::string described = "\"device.description='" + device.description + "'\"";
    switch (device.kind) {
      case SoundDevice::Kind::kSink:
      case SoundDevice::Kind::kSilentSource:
        load.insert(load.end(), {"module-null-sink", "sink_name=" + device.name,
                                 "sink_properties=" + described});
        // A null sink of the source class is PipeWire's way to a silent microphone.
        if (device.kind == SoundDevice::Kind::kSilentSource) {
          load.push_back("media.class=Audio/Source/Virtual");
        }
        break;
      case SoundDevice::Kind::kSineSource: {
        const auto fifo = (folder_.path() / (device.name + ".fifo")).string();
        load.insert(load.end(),
                    {"module-pipe-source", "source_name=" + device.name, "file=" + fifo,
                     "format=float32le", "channels=1", "source_properties=" + described});
        break;
      }
    }
    if (device.rate != 0) load.push_back(rate);
    const auto loaded = pactl(load);
    if (loaded.status != 0) {
      throw std::runtime_error("pactl load-module " + device.name + " failed: " + loaded.err);
    }
    if (device.kind == SoundDevice::Kind::kSineSource) {
      // The module made the pipe and keeps it open. The tone is written at the clock's
      // pace: PipeWire 1.x's pipe source reads whatever the pipe holds at once and then
      // plays it faster, or drops it, to bring its buffer back to its target, so a writer
      // that kept the pipe full would make the tone sharp and broken.
      const auto fifo = (folder_.path() / (device.name + ".fifo")).string();
      feeders_.push_back(std::make_unique<Daemon>(
          std::vector<std::string>{TUNELARK_TONE_FEEDER_PATH, fifo, std::to_string(device.rate),
                                   std::to_string(device.frequency)},
          environment_, folder_.path() / "feeder.log"));
    }
  }
}

void PipeWireServer::settle(Clock::time_point deadline) {
  std::set<std::string> sinks, sources;
  std::string firstSink, firstSource;
  for (const auto& device : setup_) {
    const bool sink = device.kind == SoundDevice::Kind::kSink;
    (sink ? sinks : sources).insert(device.name);
    std::string& first = sink ? firstSink : firstSource;
    if (first.empty()) first = device.name;
  }
  await(
      [&] {
        const auto info = pactl({"info"}).out;
        const auto listedSinks = names(pactl({"list", "short", "sinks"}).out);
        std::set<std::string> listedSources;
        for (const auto& name : names(pactl({"list", "short", "sources"}).out)) {
          if (!isMonitor(name)) listedSources.insert(name);
        }
        const auto defaultSink = infoField(info, "Default Sink");
        const auto defaultSource = infoField(info, "Default Source");
        // WirePlumber chooses among equals as it likes, and 0.5 takes a sink's monitor for
        // the default source before a real one: a test expects the first of its own. Until
        // WirePlumber has chosen ("@DEFAULT_SINK@"), a choice made here could be lost.
        const auto chosen = [](const std::string& name) { return !name.empty() && name[0] != '@'; };
        const bool sinkListed =
            std::find(listedSinks.begin(), listedSinks.end(), firstSink) != listedSinks.end();
        if (chosen(defaultSink) && defaultSink != firstSink && sinkListed) {
          pactl({"set-default-sink", firstSink});
        }
        if (!firstSource.empty() && chosen(defaultSource) && defaultSource != firstSource &&
            listedSources.count(firstSource) != 0) {
          pactl({"set-default-source", firstSource});
        }
        // The Dummy Output goes once a sink of the test is there.
        return std::set<std::string>(listedSinks.begin(), listedSinks.end()) == sinks &&
               listedSources == sources && defaultSink == firstSink &&
               (firstSource.empty() || defaultSource == firstSource);
      },
      deadline, "the devices did not settle");
}

template <typename F>
void PipeWireServer::await(F done, Clock::time_point deadline, const std::string& what) {
  while (!done()) {
    for (auto* daemon : {pipewire_.get(), wireplumber_.get(), pulse_.get()}) {
      if (daemon != nullptr && !daemon->running()) throw std::runtime_error(what + " (it ended)");
    }
    if (Clock::now() > deadline) throw std::runtime_error(what + " within the time limit");
    std::this_thread::sleep_for(20ms);
  }
}

void PipeWireServer::kill() {
  started_ = false;
  feeders_.clear();
  pulse_.reset();
  wireplumber_.reset();
  pipewire_.reset();
  // Killed daemons leave their sockets behind; a restart would see the old socket and
  // start the session manager before the new server listens.
  const auto runtime = folder_.path() / "runtime";
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator(runtime, ignored)) {
    if (entry.path().filename().string().rfind("pipewire-0", 0) == 0) {
      std::filesystem::remove(entry.path(), ignored);
    }
  }
  std::filesystem::remove(runtime / "pulse/native", ignored);
  std::filesystem::remove(runtime / "pulse/pid", ignored);
}

std::string PipeWireServer::logs() const {
  std::string text;
  for (const char* name : {"pipewire.log", "wireplumber.log", "pipewire-pulse.log"}) {
    std::ifstream log(folder_.path() / name);
    const std::string all((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    if (!all.empty()) text += std::string("; ") + name + ": " + all.substr(0, 400);
  }
  return text;
}

}  // namespace tunelark::test
