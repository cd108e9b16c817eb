// Which sound server the helper speaks to: the user's choice, else what the session runs.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "platform/sound/AudioPlatform.hpp"
#include "support/Run.hpp"

namespace tunelark::platform {
namespace {

// One row of the table: the three inputs and the backend they must lead to. A null text stands for
// a setting that is not there.
struct Choice {
  const char* name;
  const char* forced;
  const char* pulseServer;
  bool pipeWireAnswers;
  SoundBackend expected;
};

class ChooseSoundBackend : public ::testing::TestWithParam<Choice> {};

TEST_P(ChooseSoundBackend, Case) {
  const auto& c = GetParam();
  EXPECT_EQ(chooseSoundBackend(c.forced, c.pulseServer, c.pipeWireAnswers), c.expected);
}

constexpr auto kPulse = SoundBackend::kPulseAudio;
constexpr auto kPipeWire = SoundBackend::kPipeWire;

// The rows pin the precedence. A known forced name wins, even "pipewire" when PipeWire does not
// answer; an unknown one such as "jack" counts as none. Next, a remote PulseAudio server wins over
// a PipeWire that answers: "unix:" or a leading slash means local, while "studio.local" is already
// a remote host. Otherwise the answer from PipeWire decides.
INSTANTIATE_TEST_SUITE_P(
    Table, ChooseSoundBackend,
    ::testing::Values(
        Choice{"PipeWireWhenItAnswers", nullptr, nullptr, true, kPipeWire},
        Choice{"PulseWhenPipeWireDoesNot", nullptr, nullptr, false, kPulse},
        Choice{"ForcedPulseOnPipeWire", "pulseaudio", nullptr, true, kPulse},
        Choice{"ForcedPipeWireThatIsNotThere", "pipewire", nullptr, false, kPipeWire},
        Choice{"UnknownForcedNameIsIgnored", "jack", nullptr, true, kPipeWire},
        Choice{"LocalPulseSocketKeepsPipeWire", nullptr, "unix:/run/user/1/pulse/native", true,
               kPipeWire},
        Choice{"PulsePathKeepsPipeWire", nullptr, "/run/user/1/pulse/native", true, kPipeWire},
        Choice{"RemotePulseServer", nullptr, "tcp:studio.local:4713", true, kPulse},
        Choice{"BareHostIsRemote", nullptr, "studio.local", true, kPulse},
        Choice{"EmptyPulseServerIsUnset", nullptr, "", true, kPipeWire},
        Choice{"ForcedPipeWireBeatsRemotePulse", "pipewire", "tcp:studio.local", false, kPipeWire}),
    [](const auto& info) { return std::string(info.param.name); });

// The socket check finds a listening socket where PipeWire puts it, and nothing else.
TEST(PipeWireAnswers, OnlyAListeningSocketAnswers) {
  test::TempFolder folder;
  // Values inherited from the desktop session could lead the check to a real PipeWire, so they are
  // cleared first.
  unsetenv("PIPEWIRE_REMOTE");
  unsetenv("PIPEWIRE_RUNTIME_DIR");
  setenv("XDG_RUNTIME_DIR", folder.path().c_str(), 1);
  EXPECT_FALSE(pipeWireAnswers());

  const auto path = (folder.path() / "pipewire-0").string();
  const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, path.c_str());
  // Binding already creates the socket file, but connecting to it is refused until listen is
  // called, so the file's presence alone must not count.
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  EXPECT_FALSE(pipeWireAnswers()) << "a socket nobody listens on";
  // The kernel completes connections to a listening socket by itself, up to the backlog, so the
  // test never has to accept one.
  ASSERT_EQ(listen(listener, 4), 0);
  EXPECT_TRUE(pipeWireAnswers());

  // The remote's name replaces the default pipewire-0: the folder is still right, but nothing
  // listens at pipewire-1.
  setenv("PIPEWIRE_REMOTE", "pipewire-1", 1);
  EXPECT_FALSE(pipeWireAnswers());
  setenv("PIPEWIRE_REMOTE", path.c_str(), 1);
  unsetenv("XDG_RUNTIME_DIR");
  EXPECT_TRUE(pipeWireAnswers()) << "an absolute remote needs no runtime folder";
  unsetenv("PIPEWIRE_REMOTE");
  // With XDG_RUNTIME_DIR still unset, this variable alone has to supply the folder for the default
  // name.
  setenv("PIPEWIRE_RUNTIME_DIR", folder.path().c_str(), 1);
  EXPECT_TRUE(pipeWireAnswers());
  close(listener);
}

}  // namespace
}  // namespace tunelark::platform
