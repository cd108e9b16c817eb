// Reading a Flatpak sandbox's description: its application id, sockets and bus policy.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "platform/system/Sandbox.hpp"

namespace tunelark::platform {
namespace {

// As flatpak 1.14 writes it.
const char* const kInfo = R"([Application]
name=org.example.Player
runtime=runtime/org.example.Platform/x86_64/1

[Instance]
instance-id=1234567
app-path=/var/lib/flatpak/app/org.example.Player/x86_64/master/active/files
flatpak-version=1.14.10

[Context]
shared=network;ipc;
sockets=x11;pulseaudio;

[Session Bus Policy]
org.mpris.MediaPlayer2.*=talk
org.kde.KWin=talk
org.example.Player.Helper=own
org.freedesktop.Notifications=see
)";

TEST(FlatpakInfo, ReadsApplicationSocketsAndPolicy) {
  const auto sandbox = parseFlatpakInfo(kInfo);
  ASSERT_TRUE(sandbox);
  EXPECT_EQ(sandbox->application, "org.example.Player");
  // The list in the file ends with a semicolon, which must not add an empty third socket.
  EXPECT_EQ(sandbox->sockets, (std::vector<std::string>{"x11", "pulseaudio"}));
  EXPECT_TRUE(sandbox->hasSocket("pulseaudio"));
  EXPECT_FALSE(sandbox->hasSocket("wayland"));

  struct Case {
    const char* name;
    BusAccess access;
  };
  // A policy name ending in ".*" covers the name before it and everything below it at any depth,
  // but only at a dot: MediaPlayer2 and MediaPlayer2.vlc.instance42 may talk, MediaPlayer2x may
  // not. A name without the star covers itself alone, so KWin.Other gets nothing, as does a name
  // no line mentions.
  const Case cases[] = {
      {"org.mpris.MediaPlayer2.vlc", BusAccess::talk},
      {"org.mpris.MediaPlayer2.vlc.instance42", BusAccess::talk},
      {"org.mpris.MediaPlayer2", BusAccess::talk},
      {"org.mpris.MediaPlayer2x", BusAccess::none},
      {"org.kde.KWin", BusAccess::talk},
      {"org.kde.KWin.Other", BusAccess::none},
      {"org.example.Player.Helper", BusAccess::own},
      {"org.freedesktop.Notifications", BusAccess::see},
      {"org.tunelark.Desktop", BusAccess::none},
  };
  for (const auto& c : cases) EXPECT_EQ(sandbox->sessionBusAccess(c.name), c.access) << c.name;
}

TEST(FlatpakInfo, ApplicationNameOnlyFromItsGroup) {
  struct Case {
    const char* text;
    const char* application;  // empty: no sandbox
  };
  // The name counts only inside [Application], wherever that group stands in the file. Blanks
  // around the equals sign and at the line's end, a carriage return included, are dropped: "name =
  // org.example.A \r\n" gives org.example.A.
  const Case cases[] = {
      {"[Application]\nname = org.example.A \r\n", "org.example.A"},
      {"[Runtime]\nname=org.example.Platform\n", ""},
      {"[Runtime]\nname=org.example.Platform\n[Application]\nname=org.example.B\n",
       "org.example.B"},
      {"# comment\n[Application]\n#name=org.example.C\nruntime=x\n", ""},
      {"[Application]\nname=\n", ""},
      {"", ""},
      {"name=org.example.D\n", ""},
  };
  for (const auto& c : cases) {
    const auto sandbox = parseFlatpakInfo(c.text);
    // A missing sandbox is turned into empty text, the value its rows expect.
    EXPECT_EQ(sandbox ? sandbox->application : "", c.application) << c.text;
  }
}

TEST(FlatpakInfo, FileOrNone) {
  // mkdtemp writes the final name over the six X's, so this must be a writable array.
  char folder[] = "/tmp/tunelark-sandbox-test-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::filesystem::path file = std::filesystem::path(folder) / "flatpak-info";
  EXPECT_FALSE(currentSandbox(file));
  // The unnamed stream is closed at the end of this statement, so the text is in the file before
  // it is read.
  std::ofstream(file) << kInfo;
  const auto sandbox = currentSandbox(file);
  ASSERT_TRUE(sandbox);
  EXPECT_EQ(sandbox->application, "org.example.Player");
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace tunelark::platform
