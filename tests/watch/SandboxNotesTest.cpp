// What the probe and watch mode say a Flatpak sandbox withholds, from its own description.
#include <gtest/gtest.h>

#include "watch/SandboxNotes.hpp"

namespace tunelark {
namespace {

// No start is the beginning of another, so a line adds at most one entry in starts().
const char* const kSound = "sandbox: the sound server's socket is not granted";
const char* const kDisplay = "sandbox: no display socket is granted";
const char* const kPlayers = "sandbox: the bus policy denies the media players";
const char* const kKWin = "sandbox: the bus policy denies KWin";
const char* const kGnome = "sandbox: the bus policy denies the GNOME Shell extension";
const char* const kSway = "sandbox: sway's IPC socket is not offered";

// The start of each line, so that a reworded hint does not hide a missing or extra line.
std::vector<std::string> starts(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  for (const auto& line : lines) {
    for (const char* start : {kSound, kDisplay, kPlayers, kKWin, kGnome, kSway}) {
      if (line.starts_with(start)) out.emplace_back(start);
    }
  }
  // A line that matches no start is left out of `out`, so the two counts differ and the unknown
  // line is reported. Only EXPECT works here: ASSERT returns without a value, which this
  // function's return type forbids.
  EXPECT_EQ(out.size(), lines.size());
  return out;
}

TEST(SandboxNotes, Table) {
  struct Case {
    const char* name;
    const char* info;
    // The first flag brings in the line for the GNOME Shell extension, the second the one for KWin
    // and the third the one for sway. Rows with {} expect none of these.
    SessionKind session;
    std::vector<std::string> lines;
  };
  // With an empty `info` this group is the whole description, which must still parse, with nothing
  // granted.
  const std::string app = "[Application]\nname=org.example.Player\n";
  // The expected lines are compared in order. The rows accept x11, fallback-x11 or wayland as a
  // display, and session-bus in place of single names.
  const Case cases[] = {
      {"AllGranted",
       "[Context]\nsockets=x11;pulseaudio;\n[Session Bus Policy]\n"
       "org.mpris.MediaPlayer2.*=talk\norg.kde.KWin=talk\norg.tunelark.Desktop=talk\n",
       {true, true, false},
       {}},
      {"NothingGrantedOnX11", "", {}, {kSound, kDisplay, kPlayers}},
      {"WholeBusGranted", "[Context]\nsockets=wayland;pulseaudio;session-bus;\n", {true, true}, {}},
      {"OnePlayerIsEnough",
       "[Context]\nsockets=fallback-x11;pulseaudio;\n[Session Bus Policy]\n"
       "org.mpris.MediaPlayer2.vlc=talk\n",
       {},
       {}},
      {"SeeIsNotTalk",
       "[Context]\nsockets=wayland;pulseaudio;\n[Session Bus Policy]\n"
       "org.mpris.MediaPlayer2.*=see\norg.kde.KWin=see\n",
       {false, true, false},
       {kPlayers, kKWin}},
      {"WiderPrefixCovers",
       "[Context]\nsockets=wayland;pulseaudio;\n[Session Bus Policy]\norg.mpris.*=talk\n"
       "org.tunelark.*=talk\n",
       {true, false, false},
       {}},
      {"GnomeWithoutExtension",
       "[Context]\nsockets=wayland;pulseaudio;\n[Session Bus Policy]\n"
       "org.mpris.MediaPlayer2.*=talk\n",
       {true, false, false},
       {kGnome}},
      {"SwayHidden",
       "[Context]\nsockets=wayland;pulseaudio;\n[Session Bus Policy]\n"
       "org.mpris.MediaPlayer2.*=talk\n",
       {false, false, true},
       {kSway}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A description that does not parse ends the whole table, while a wrong list of lines lets the
    // next row run.
    const auto sandbox = platform::parseFlatpakInfo(app + c.info);
    ASSERT_TRUE(sandbox);
    EXPECT_EQ(starts(withheldServices(*sandbox, c.session)), c.lines);
  }
}

}  // namespace
}  // namespace tunelark
