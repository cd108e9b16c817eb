// The audio seams on a real, private sound server of each kind (PulseAudio, PipeWire).
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <sstream>
#include <thread>

#include "audio/DeviceQueries.hpp"
#include "platform/sound/AudioPlatform.hpp"
#include "support/SoundService.hpp"

namespace tunelark {
namespace {

using namespace platform;
using namespace std::chrono_literals;
using test::SoundCase;
using test::SoundDevice;
using test::SoundKind;
using Clock = std::chrono::steady_clock;

// Gives each test a sound server of its own and the seam connected to it. The parameter pairs a
// kind of server with the backend that speaks to it, so PipeWire is reached both by its own
// protocol and through its PulseAudio server.
class SoundServerTest : public ::testing::TestWithParam<SoundCase> {
 protected:
  void SetUp() override {
    // setup() is virtual and is called here rather than in a constructor, so a derived fixture's
    // devices are the ones used.
    server = test::startSoundService(GetParam().kind, setup());
    TUNELARK_REQUIRE_SOUND(*server);
    // Each test runs in a process of its own: the library reads these when it connects.
    for (const auto& [name, value] : server->environment(GetParam().backend)) {
      // A name without a value must be absent from the environment, or an inherited value would
      // stay in force.
      if (value) {
        setenv(name.c_str(), value->c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    }
    sound =
        makeSoundServer(GetParam().native() ? SoundBackend::kPipeWire : SoundBackend::kPulseAudio);
  }
  // Asks until `done` holds or `limit` has passed.
  template <typename F>
  bool eventually(F done, Clock::duration limit = 5s) {
    const auto deadline = Clock::now() + limit;
    while (!done()) {
      // The deadline is looked at only after a failed try. The condition is therefore tried at
      // least once, and a try that blocks can run past the limit.
      if (Clock::now() > deadline) return false;
      std::this_thread::sleep_for(10ms);
    }
    return true;
  }

  virtual test::SoundSetup setup() const { return withMicrophone(); }

  // Members are destroyed in reverse order, so the seam goes before the server it is connected to.
  std::unique_ptr<test::SoundService> server;
  std::unique_ptr<SoundServer> sound;

  static test::SoundSetup withMicrophone() {
    auto setup = test::twoSinks();
    setup.push_back(SoundDevice::silentSource("mic", "Desk Mic"));
    return setup;
  }
};

// The devices as the seam lists them, and the server's own view, for a failure's message.
std::string listing(SoundServer& sound, const std::vector<DeviceEntry>& devices,
                    const test::SoundService& server) {
  std::string text = "devices:";
  for (const auto& device : devices) {
    text.append(" ").append(std::to_string(device.id)).append("=");
    // A device can vanish between the listing and this query, hence the question mark.
    text.append(stringProperty(sound, device.id, kSelectorUID).value_or("?"));
  }
  return text.append("\n").append(server.describe());
}

std::string caseName(const ::testing::TestParamInfo<SoundCase>& info) {
  return test::nameOf(info.param);
}

TEST_P(SoundServerTest, SinksThenInputSourcesWithoutMonitors) {
  const auto devices = allDevices(*sound);
  // Two sinks and one microphone make three. Each sink also has a monitor source, such as
  // one.monitor, and those must not be listed.
  ASSERT_EQ(devices.size(), 3u);
  EXPECT_TRUE(devices[0].output && !devices[0].input);
  EXPECT_TRUE(devices[1].output && !devices[1].input);
  EXPECT_TRUE(!devices[2].output && devices[2].input);
  EXPECT_EQ(deviceName(*sound, devices[0].id), "Speakers One");
  EXPECT_EQ(stringProperty(*sound, devices[0].id, kSelectorUID), "one");
  EXPECT_EQ(deviceName(*sound, devices[1].id), "Speakers Two");
  EXPECT_EQ(deviceName(*sound, devices[2].id), "Desk Mic");
  for (const auto& device : devices) {
    // In Core Audio's numbering 0 is no object and 1 is the system object, so neither may name a
    // device.
    EXPECT_GT(device.id, 1u);
    EXPECT_EQ(std::count(devices.begin(), devices.end(), device), 1);
  }
  EXPECT_EQ(deviceName(*sound, 0x3FFFFFFF), "?");
}

// A device made after another went may be given its id: the list still follows the making.
TEST_P(SoundServerTest, DevicesStayInTheOrderTheServerMadeThem) {
  // `pactl list short modules`: the index, a tab, the name, a tab, the arguments.
  const auto modules = server->pactl({"list", "short", "modules"}).out;
  std::istringstream lines(modules);
  std::string line, module;
  while (module.empty() && std::getline(lines, line)) {
    // Keeps the text before the first tab: a line that starts with "25", a tab and
    // "module-null-sink" gives "25", which is what unload-module takes.
    if (line.find("sink_name=one") != std::string::npos) module = line.substr(0, line.find('\t'));
  }
  ASSERT_FALSE(module.empty()) << modules;
  ASSERT_EQ(server->pactl({"unload-module", module}).status, 0) << module;
  ASSERT_EQ(server->pactl({"load-module", "module-null-sink", "sink_name=three"}).status, 0);
  std::vector<std::string> uids;
  EXPECT_TRUE(eventually([&] {
    // Cleared on each try, so that after the wait it holds the last listing alone.
    uids.clear();
    for (const auto& device : allDevices(*sound)) {
      uids.push_back(stringProperty(*sound, device.id, kSelectorUID).value_or("?"));
    }
    return uids.size() == 3 && uids[1] != "one";
  }));
  // The microphone was made before "three" but still comes last: the making order holds among the
  // sinks, and sources follow them.
  EXPECT_EQ(uids, (std::vector<std::string>{"two", "three", "mic"}));
}

TEST_P(SoundServerTest, DefaultsFollowTheServerAndAMonitorIsNoInput) {
  const auto devices = allDevices(*sound);
  ASSERT_EQ(devices.size(), 3u);
  EXPECT_EQ(defaultDevice(*sound, true), devices[0].id) << listing(*sound, devices, *server);
  ASSERT_TRUE(server->setDefaultSink("two"));
  // The server's change reaches the seam some time after pactl returns, so the new default is
  // waited for.
  EXPECT_TRUE(eventually([&] { return defaultDevice(*sound, true) == devices[1].id; }))
      << listing(*sound, devices, *server);
  ASSERT_TRUE(server->setDefaultSource("mic"));
  EXPECT_TRUE(eventually([&] { return defaultDevice(*sound, false) == devices[2].id; }));
  // A monitor carries what a sink plays. When it is the default source the answer is no input at
  // all, not some other microphone.
  ASSERT_TRUE(server->setDefaultSource("one.monitor"));
  EXPECT_TRUE(eventually([&] { return defaultDevice(*sound, false) == std::nullopt; }));
}

// What is known without a query follows the server's events, and is forgotten with the
// connection.
TEST_P(SoundServerTest, TheKnownDefaultsFollowTheServer) {
  EXPECT_FALSE(sound->knownDefaultDevice(true));  // nothing asked yet: no connection
  // This query opens the connection, after which the known defaults can be read without asking the
  // server.
  const auto output = defaultDevice(*sound, true);
  ASSERT_TRUE(output);
  EXPECT_EQ(sound->knownDefaultDevice(true), output);
  EXPECT_EQ(sound->knownDefaultDevice(false), defaultDevice(*sound, false));
  ASSERT_TRUE(server->setDefaultSink("two"));
  // PipeWire's PulseAudio server can leave one connection's defaults as they were (as the
  // capture tests show after a session manager restart): there only the agreement is
  // certain.
  if (GetParam().kind == SoundKind::kPulseAudio || GetParam().native()) {
    ASSERT_TRUE(eventually([&] { return sound->knownDefaultDevice(true) != output; }));
  }
  // Both sides are read afresh on each try, so this holds as soon as they agree, whichever sink
  // they name.
  EXPECT_TRUE(
      eventually([&] { return sound->knownDefaultDevice(true) == defaultDevice(*sound, true); }));
  server->kill();
  EXPECT_TRUE(eventually([&] { return !sound->knownDefaultDevice(true); }));
}

TEST_P(SoundServerTest, AfterARestartQueriesWorkAgainWithNewIds) {
  const auto before = defaultDevice(*sound, true);
  ASSERT_TRUE(before);
  server->kill();
  // The loss of the connection is noticed a moment after the kill, so this waits. Once it is
  // known, the list is empty.
  EXPECT_TRUE(eventually([&] { return defaultDevice(*sound, true) == std::nullopt; }));
  EXPECT_TRUE(allDevices(*sound).empty());
  ASSERT_TRUE(server->start()) << server->error();
  // Asked once, without waiting: the first query after the restart has to connect again by itself.
  const auto after = defaultDevice(*sound, true);
  ASSERT_TRUE(after);
  // The same sink must come back under a new id. A caller still holding the old id then gets no
  // device, instead of one it never chose.
  EXPECT_NE(after, before);
  EXPECT_EQ(deviceName(*sound, *after), "Speakers One");
  EXPECT_EQ(deviceName(*sound, *before), "?");
}

TEST_P(SoundServerTest, AServerThatDoesNotAnswerFailsTheQueryInBoundedTime) {
  const pid_t answering = server->pid(GetParam().backend);
  // A stopped process keeps its sockets open, so unlike a killed server it causes no connection
  // error, only silence. The query can then end only by its own time limit.
  ASSERT_EQ(::kill(answering, SIGSTOP), 0);
  const auto from = Clock::now();
  EXPECT_EQ(defaultDevice(*sound, true), std::nullopt);
  const auto took = Clock::now() - from;
  ::kill(answering, SIGCONT);
  EXPECT_LT(took, 4s);
  // A new connection may see the defaults a moment after the server is back.
  EXPECT_TRUE(eventually([&] { return defaultDevice(*sound, true).has_value(); }));
}

// Adds a running capture of the default sink. The tests call open themselves, and TearDown undoes
// whatever part of it was reached.
class TapOnServer : public SoundServerTest {
 protected:
  void open() {
    ioQueue.startThread();
    const auto sink = defaultDevice(*sound, true);
    ASSERT_TRUE(sink);
    auto description = CATapDescription::stereoGlobalTapButExcludeProcesses({});
    description.setUUID("5F1E4C2A-0000-4000-8000-000000000001");
    ASSERT_EQ(sound->createProcessTap(description, tap), 0);
    // The aggregate is tied to the other objects by text: "master" holds the sink's UID, and the
    // entry in "taps" repeats the UUID given to the tap above.
    PropertyDictionary aggregateDescription{
        {"master", {*stringProperty(*sound, *sink, kSelectorUID)}},
        {"taps", {std::vector<PropertyDictionary>{{{"uid", {description.UUID()}}}}}}};
    ASSERT_EQ(sound->createAggregateDevice(aggregateDescription, aggregate), 0);
    ASSERT_EQ(sound->createIOProcIDWithBlock(
                  proc, aggregate, ioQueue,
                  [this](const AudioTimeStamp*, const AudioBufferList* list, const AudioTimeStamp*,
                         AudioBufferList*, const AudioTimeStamp*) {
                    // Every cycle comes from the one thread that delivers the data.
                    std::thread::id expected{};
                    // Only the first cycle finds the empty id and stores its own thread. For later
                    // cycles the exchange fails, and the check below compares them with that first
                    // thread.
                    deliverer.compare_exchange_strong(expected, std::this_thread::get_id());
                    EXPECT_EQ(deliverer.load(), std::this_thread::get_id());
                    EXPECT_EQ(list->mNumberBuffers, 1u);
                    // One buffer with two channels means interleaved stereo, not a buffer for each
                    // channel.
                    EXPECT_EQ(list->mBuffers[0].mNumberChannels, 2u);
                    ++cycles;
                  }),
              0);
    ASSERT_EQ(sound->deviceStart(aggregate, *proc), 0);
  }
  void TearDown() override {
    // Zero or an empty proc marks a step that open never reached. What exists is taken down in
    // reverse order: the proc is stopped and destroyed, then its aggregate, then the tap.
    if (aggregate != 0) {
      if (proc) {
        sound->deviceStop(aggregate, *proc);
        sound->destroyIOProcID(aggregate, *proc);
      }
      sound->destroyAggregateDevice(aggregate);
    }
    if (tap != 0) sound->destroyProcessTap(tap);
    ioQueue.sync([] {});
  }
  // A derived class's members are destroyed before those of its base, so this queue goes while the
  // seam still exists. TearDown has to remove the proc before that.
  EventQueue ioQueue{"test.io"};
  AudioObjectID tap = 0, aggregate = 0;
  std::optional<AudioDeviceIOProcID> proc;
  // Written by the delivering thread and read by the test's thread, hence atomic.
  std::atomic<int> cycles{0};
  std::atomic<std::thread::id> deliverer{};
};

TEST_P(TapOnServer, TapFormatIsStereoFloatAtTheSinkRate) {
  open();
  AudioStreamBasicDescription format;
  std::uint32_t size = sizeof format;
  ASSERT_EQ(
      sound->getPropertyData(tap, {kSelectorTapFormat, kScopeGlobal, 0}, 0, nullptr, size, &format),
      0);
  EXPECT_EQ(format.mSampleRate, 44100);
  EXPECT_EQ(format.mChannelsPerFrame, 2u);
  EXPECT_EQ(format.mBitsPerChannel, 32u);
  EXPECT_TRUE(format.mFormatFlags & kAudioFormatFlagIsFloat);
}

TEST_P(TapOnServer, DeliversInTheFragmentItAskedFor) {
  open();
  // The accepted range is 18 to 22 ms; at 44100 Hz, 20 ms are 882 frames.
  EXPECT_NEAR(sound->deliveryInterval(aggregate, *proc), 0.02, 0.002);
}

TEST_P(TapOnServer, ARemovedOutputDeviceEndsTheCaptureInsteadOfMovingIt) {
  open();
  // A monitor may deliver its first data up to 2 s late.
  ASSERT_TRUE(eventually([&] { return cycles > 0; }, 3s));
  const auto modules = server->pactl({"list", "short", "modules"});
  std::string id;
  for (std::size_t at = 0; (at = modules.out.find("sink_name=one", at)) != std::string::npos;
       ++at) {
    // On the first line rfind finds no line feed and gives npos, and adding 1 wraps that to 0, the
    // start of the text.
    const auto line = modules.out.rfind('\n', at) + 1;
    id = modules.out.substr(line, modules.out.find('\t', line) - line);
  }
  ASSERT_FALSE(id.empty()) << modules.out;
  ASSERT_EQ(server->pactl({"unload-module", id}).status, 0);
  // Lets data already under way arrive before the count is taken. A capture that had moved to the
  // other sink would then add about 25 cycles of 20 ms in the next 500 ms.
  std::this_thread::sleep_for(300ms);
  const int after = cycles;
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(cycles, after);
}

// A microphone that keeps a long latency: PulseAudio's sine source grants 2 s whatever the
// stream asks; PipeWire's pipe source grants the 2048 frames asked for.
class EngineOnSlowSource : public SoundServerTest {
 protected:
  test::SoundSetup setup() const override {
    return {SoundDevice::sink("one", "Speakers One"), SoundDevice::sineSource("sine", 32000, 700)};
  }
};

TEST_P(EngineOnSlowSource, ReportsTheIntervalTheServerGranted) {
  auto engine = sound->makeEngine();
  const AudioFormat format = engine->inputFormatForBus(0);
  ASSERT_EQ(format.sampleRate, 32000);
  // The block is empty because only the interval is examined; 2048 is the size in frames asked of
  // the server.
  engine->installTapOnBus(0, 2048, format, [](const AudioPCMBuffer&, double) {});
  std::string error;
  ASSERT_TRUE(engine->startAndReturnError(error)) << error;
  if (GetParam().native()) {
    // PipeWire's own protocol delivers once a graph cycle, whatever a client asks.
    EXPECT_GT(engine->deliveryInterval(), 0.0);
    // 2048 frames at 32000 Hz last 64 ms, and the 5 percent allowance makes the limit 67.2 ms.
    EXPECT_LE(engine->deliveryInterval(), 2048 / 32000.0 * 1.05);
  } else {
    // PulseAudio must report 1.9 to 2.1 s, although 64 ms were asked for: the interval is the one
    // granted, not the one requested.
    const double granted = GetParam().kind == SoundKind::kPulseAudio ? 2.0 : 2048 / 32000.0;
    EXPECT_NEAR(engine->deliveryInterval(), granted, granted * 0.05);
  }
  engine->removeTapOnBus(0);
  engine->stop();
}

// Deriving from SoundServerTest shares the fixture but not its tests, so each of the three suites
// is instantiated on its own.
INSTANTIATE_TEST_SUITE_P(Servers, EngineOnSlowSource, ::testing::ValuesIn(test::kSoundCases),
                         caseName);
INSTANTIATE_TEST_SUITE_P(Servers, SoundServerTest, ::testing::ValuesIn(test::kSoundCases),
                         caseName);
INSTANTIATE_TEST_SUITE_P(Servers, TapOnServer, ::testing::ValuesIn(test::kSoundCases), caseName);

}  // namespace
}  // namespace tunelark
