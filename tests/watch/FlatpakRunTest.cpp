// The built helper inside a real Flatpak sandbox (flatpak run, an offline runtime made from
// Debian 12), as a parent shipped as a Flatpak starts it: the parent known by the sandbox's
// application id, and what the sandbox withholds said once.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>

#include "support/Flatpak.hpp"
#include "support/GnomeShell.hpp"
#include "support/KWin.hpp"
#include "support/Nobody.hpp"
#include "support/Players.hpp"
#include "support/PulseServer.hpp"
#include "support/SessionBus.hpp"
#include "support/Sway.hpp"
#include "support/XServer.hpp"

namespace tunelark {
namespace {

using namespace std::chrono_literals;
using test::Child;
using test::FlatpakApp;
using test::TestWindow;
using test::XServer;

const std::string kSep = "\x1f";
const std::string kApp = "org.tunelark.SandboxTest";
const std::string kWholeScreen = "F" + kSep + "0" + kSep + "0" + kSep + "1280" + kSep + "800";

// Installs the app for a test: on failure the test fails on CI and is skipped elsewhere.
#define TL_INSTALL_APP(app, finishArgs)                        \
  std::string why;                                             \
  const auto app = FlatpakApp::install(kApp, finishArgs, why); \
  TL_REQUIRE_SERVICE(app, "no Flatpak app could be installed: " + why)

// The next record whose tag is `tag`, the others passed over; "(nothing)" when none came.
std::string next(Child& child, const std::string& tag, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    const auto lines = child.readLines(1, left);
    if (lines.empty()) break;
    if (lines[0] == tag || lines[0].starts_with(tag + kSep)) return lines[0];
  }
  return "(nothing)";
}

TEST(FlatpakRunTest, ParentWindowKnownByApplicationIdOnX11) {
  XServer server;
  TL_REQUIRE_X(server);
  TL_INSTALL_APP(app, (std::vector<std::string>{"--socket=x11"}));
  // The parent's own window, named as every desktop names a sandboxed app's.
  TestWindow parent(server, kApp + ".desktop");
  ASSERT_TRUE(parent.ok());
  ASSERT_TRUE(test::waitFor([&] { return test::activeWindowOf(server.display()) == parent.id(); }));
  ASSERT_TRUE(parent.setFullScreen(true));

  // Inside, the parent is process 2, as it is to the helper in any sandbox.
  Child helper(app->command({"watch", "--pid", "2"}), app->environment(server.environment()));
  const auto hello = helper.readLines(1, 20s);
  ASSERT_EQ(hello, (std::vector<std::string>{"H" + kSep + "0.1.0"})) << helper.drainErr();
  EXPECT_EQ(next(helper, "F", 10s), "F") << helper.drainErr();

  TestWindow other(server, "org.example.Other");
  ASSERT_TRUE(other.ok());
  ASSERT_TRUE(other.setFullScreen(true));
  EXPECT_EQ(next(helper, "F", 10s), kWholeScreen) << helper.drainErr();
}

TEST(FlatpakRunTest, WithheldServicesSaidOnceInProbeAndWatch) {
  XServer server;
  TL_REQUIRE_X(server);
  TL_INSTALL_APP(app, (std::vector<std::string>{"--socket=x11"}));
  const auto env = app->environment(server.environment());
  const auto probe = test::runToEnd(app->command({"probe"}), {}, env);
  EXPECT_EQ(probe.status, 0) << probe.err;
  for (const std::string& line :
       {"sandbox: Flatpak application " + kApp + "\n",
        std::string("\nsandbox: the sound server's socket is not granted (--socket=pulseaudio): "
                    "no capture\n"),
        std::string("\nsandbox: the bus policy denies the media players "
                    "(--talk-name=org.mpris.MediaPlayer2.*): nothing is reported as playing\n")}) {
    EXPECT_NE(probe.out.find(line), std::string::npos) << line << "in:\n" << probe.out;
  }
  EXPECT_EQ(probe.out.find("no display socket"), std::string::npos) << probe.out;

  Child helper(app->command({"watch"}), env);
  const auto lines = helper.readLines(3, 20s);
  ASSERT_EQ(lines.size(), 3u) << helper.drainErr();
  EXPECT_EQ(lines[0], "H" + kSep + "0.1.0");
  EXPECT_TRUE(lines[1].starts_with("L" + kSep + "sandbox: the sound server's socket")) << lines[1];
  EXPECT_TRUE(lines[2].starts_with("L" + kSep + "sandbox: the bus policy denies the media"))
      << lines[2];
}

TEST(FlatpakRunTest, CaptureThroughTheGrantedSoundSocket) {
  test::PulseServer pulse;
  TUNELARK_REQUIRE_PULSE(pulse);
  TL_INSTALL_APP(app, (std::vector<std::string>{"--socket=pulseaudio"}));
  Child helper(app->command({"audio", "pc"}), app->environment(pulse.environment()));
  // Sound flows once the tap on the server's default sink is open.
  const auto samples = helper.readBytes(48000 * 4, 20s);
  EXPECT_EQ(samples.size(), 48000u * 4) << helper.drainErr();
  helper.signal(SIGTERM);
  helper.wait(5s);
  EXPECT_NE(helper.drainErr().find("(a PulseAudio tap on Speakers One)"), std::string::npos);
}

// sway's IPC socket stays outside: windows are known by their app ids alone.
TEST(FlatpakRunTest, ParentWindowKnownByApplicationIdOnSway) {
  test::Sway sway;
  TL_REQUIRE_SWAY(sway);
  TL_INSTALL_APP(app, (std::vector<std::string>{"--socket=wayland"}));
  ASSERT_TRUE(sway.launch("foot --app-id=" + kApp, kApp)) << sway.logTail();
  ASSERT_TRUE(sway.message({"[app_id=" + kApp + "]", "fullscreen", "enable"}));

  Child helper(test::asNobody(app->command({"watch", "--pid", "2"})),
               app->environment(sway.environment()));
  ASSERT_EQ(helper.readLines(1, 20s), (std::vector<std::string>{"H" + kSep + "0.1.0"}))
      << helper.drainErr();
  // What the sandbox withholds, sway's IPC last.
  const auto notes = helper.readLines(3, 10s);
  ASSERT_EQ(notes.size(), 3u) << helper.drainErr();
  EXPECT_TRUE(notes[0].starts_with("L" + kSep + "sandbox: the sound server's socket")) << notes[0];
  EXPECT_TRUE(notes[1].starts_with("L" + kSep + "sandbox: the bus policy denies the media"))
      << notes[1];
  EXPECT_EQ(notes[2], "L" + kSep +
                          "sandbox: sway's IPC socket is not offered: windows are known by their "
                          "app ids alone");
  EXPECT_EQ(next(helper, "F", 10s), "F") << helper.drainErr();

  // sway focuses no new window behind a full-screen one.
  ASSERT_TRUE(sway.message({"[app_id=" + kApp + "]", "fullscreen", "disable"}));
  ASSERT_TRUE(sway.launch("foot", "foot")) << sway.logTail();
  ASSERT_TRUE(sway.message({"[app_id=foot]", "fullscreen", "enable"}));
  EXPECT_EQ(next(helper, "F", 10s), "F" + kSep + "0" + kSep + "0" + kSep + "1280" + kSep + "720")
      << helper.drainErr();
}

// /run/user/<uid> of the unprivileged user, made when missing; empty when it cannot be.
std::filesystem::path userRuntimeFolder() {
  const passwd* user = getpwnam("nobody");
  if (user == nullptr) return {};
  const auto folder = std::filesystem::path("/run/user") / std::to_string(user->pw_uid);
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (chown(folder.c_str(), user->pw_uid, user->pw_gid) != 0) return {};
  if (chmod(folder.c_str(), 0700) != 0) return {};
  return folder;
}

// The host's id of the process named tunelark-helper among the descendants of `root`; 0 when
// there is none.
pid_t helperUnder(pid_t root) {
  std::map<pid_t, pid_t> parents;
  std::map<pid_t, std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const auto name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream status(entry.path() / "status");
    std::string line;
    const pid_t pid = std::stoi(name);
    while (std::getline(status, line)) {
      if (line.starts_with("Name:\t")) names[pid] = line.substr(6);
      if (line.starts_with("PPid:\t")) parents[pid] = std::stoi(line.substr(6));
    }
  }
  for (const auto& [pid, name] : names) {
    if (name != "tunelark-helpe" && name != "tunelark-helper") continue;
    for (pid_t up = pid; up > 1; up = parents.count(up) ? parents[up] : 0) {
      if (up == root) return pid;
    }
  }
  return 0;
}

// KWin reads the helper's script by path: it must lie in the runtime folder the sandbox
// shares with the host, under a name no other sandbox repeats.
void kwinScriptCase(const std::vector<std::string>& finishArgs) {
  test::KWin kwin;
  TL_REQUIRE_KWIN(kwin);
  TL_INSTALL_APP(app, finishArgs);
  // Flatpak shows the host's runtime folder at /run/user/<uid> inside, so the script's path
  // is the same on both sides where the host's folder is that one, as in a login session.
  const auto runtime = userRuntimeFolder();
  ASSERT_FALSE(runtime.empty());
  auto env = app->environment(kwin.environment());
  env["XDG_RUNTIME_DIR"] = runtime.string();
  // Scripts of earlier tests' killed runs would be taken for this one's.
  const auto shared = runtime / "app" / kApp;
  std::filesystem::remove_all(shared);
  Child helper(test::asNobody(app->command({"watch", "--pid", "2"})), env);
  ASSERT_EQ(helper.readLines(1, 20s), (std::vector<std::string>{"H" + kSep + "0.1.0"}))
      << helper.drainErr();
  EXPECT_EQ(next(helper, "F", 10s), "F") << helper.drainErr();

  std::vector<std::string> scripts;
  for (const auto& entry : std::filesystem::directory_iterator(shared)) {
    scripts.push_back(entry.path().filename().string());
  }
  ASSERT_EQ(scripts.size(), 1u);
  ASSERT_TRUE(scripts[0].starts_with("tunelark-kwin-") && scripts[0].ends_with(".js"));
  EXPECT_NE(scripts[0], "tunelark-kwin-2.js");
  const auto token = scripts[0].substr(14, scripts[0].size() - 17);
  EXPECT_TRUE(kwin.scriptLoaded("tunelark-helper-" + token));

  auto terminal = kwin.launch({"weston-terminal", "--fullscreen"});
  EXPECT_EQ(next(helper, "F", 15s), "F" + kSep + "0" + kSep + "0" + kSep + "1280" + kSep + "720")
      << helper.drainErr();

  // A second sandbox of the same app, itself pid 2 inside, keeps to its own script and leaves
  // the first one's alone while that runs; a run that ended without unloading its script has
  // it unloaded by the next start.
  const auto scriptsNow = [&] {
    std::vector<std::string> tokens;
    for (const auto& entry : std::filesystem::directory_iterator(shared)) {
      const auto name = entry.path().filename().string();
      tokens.push_back(name.substr(14, name.size() - 17));
    }
    std::sort(tokens.begin(), tokens.end());
    return tokens;
  };
  auto second = std::make_unique<Child>(test::asNobody(app->command({"watch", "--pid", "2"})), env);
  ASSERT_EQ(next(*second, "F", 20s), "F" + kSep + "0" + kSep + "0" + kSep + "1280" + kSep + "720")
      << second->drainErr();
  const auto both = scriptsNow();
  ASSERT_EQ(both.size(), 2u);
  for (const auto& each : both) EXPECT_TRUE(kwin.scriptLoaded("tunelark-helper-" + each)) << each;

  // The helper itself, not flatpak's processes around it, ends without a word.
  const pid_t inside = helperUnder(second->pid());
  ASSERT_GT(inside, 0);
  ASSERT_EQ(kill(inside, SIGKILL), 0);
  second->wait(10s);
  Child third(test::asNobody(app->command({"watch", "--pid", "2"})), env);
  ASSERT_EQ(next(third, "F", 20s), "F" + kSep + "0" + kSep + "0" + kSep + "1280" + kSep + "720")
      << third.drainErr();
  EXPECT_TRUE(kwin.scriptLoaded("tunelark-helper-" + token));
  for (const auto& each : both) {
    if (each != token) {
      EXPECT_FALSE(kwin.scriptLoaded("tunelark-helper-" + each)) << each;
    }
  }
}

// GNOME tells the windows through the project's Shell extension.
void gnomeCase(const std::vector<std::string>& finishArgs) {
  test::GnomeShell shell({.extension = true});
  TL_REQUIRE_GNOME(shell);
  TL_INSTALL_APP(app, finishArgs);
  // The parent's own window comes from inside the sandbox, with a Wayland app id of its own:
  // the Shell names it by the sandbox all the same.
  Child parent(
      shell.asUser(app->commandOf("foot", {"--app-id=org.example.Elsewhere", "--fullscreen"}),
                   app->environment(shell.environment())));
  // Focused and full screen (the "true" after its app id), with the sandbox's id last.
  ASSERT_TRUE(test::waitFor(
      [&] {
        const auto state = shell.extensionState();
        return state.find("\"org.example.Elsewhere\" true ") != std::string::npos &&
               state.ends_with("\"" + kApp + "\"\n");
      },
      20s))
      << shell.extensionState();

  Child helper(
      shell.asUser(app->command({"watch", "--pid", "2"}), app->environment(shell.environment())));
  ASSERT_EQ(helper.readLines(1, 20s), (std::vector<std::string>{"H" + kSep + "0.1.0"}))
      << helper.drainErr();
  EXPECT_EQ(next(helper, "F", 10s), "F") << helper.drainErr();

  test::ShellWindow other(shell);
  ASSERT_TRUE(other.shown());
  ASSERT_TRUE(other.fullScreen(true));
  EXPECT_EQ(next(helper, "F", 10s), "F" + kSep + "0" + kSep + "0" + kSep + "1280" + kSep + "720")
      << helper.drainErr();
}

TEST(FlatpakRunTest, KWinScriptFromTheSharedRuntimeFolder) {
  kwinScriptCase({"--socket=session-bus"});
}

TEST(FlatpakRunTest, ParentWindowKnownByApplicationIdOnGnome) {
  gnomeCase({"--socket=wayland", "--socket=session-bus"});
}

// The helper's own bus calls through xdg-dbus-proxy 0.1.4, which drops a client that sends
// the whole login at once: to be enabled once the helper logs in step by step.
TEST(FlatpakRunTest, KWinThroughTheBusProxy) {
  kwinScriptCase({"--talk-name=org.kde.KWin"});
}

TEST(FlatpakRunTest, GnomeThroughTheBusProxy) {
  gnomeCase({"--socket=wayland", "--talk-name=org.tunelark.Desktop"});
}

// The adapter inside the sandbox follows mpv on the session bus granted by `finishArgs`.
void expectNowPlaying(const std::vector<std::string>& finishArgs) {
  std::string busWhy;
  const auto bus = test::SessionBus::start(busWhy);
  TL_REQUIRE_SERVICE(bus, "no session bus: " + busWhy);
  test::TempFolder songs;
  const auto song =
      test::makeSong(songs.path(), "song", {"Sandboxed", "The Band", "Album"}, 5, busWhy);
  TL_REQUIRE_SERVICE(song, busWhy);
  const auto mpv = test::Mpv::start(*bus, *song, busWhy);
  TL_REQUIRE_SERVICE(mpv, busWhy);
  TL_INSTALL_APP(app, finishArgs);
  Child helper(app->command({"watch"}), app->environment(bus->environment()));
  const auto record = next(helper, "N", 20s);
  EXPECT_NE(record.find(kSep + "Sandboxed" + kSep), std::string::npos)
      << record << helper.drainErr();
}

TEST(FlatpakRunTest, MediaPlayersOnTheWholeBus) {
  expectNowPlaying({"--socket=session-bus"});
}

// Waits for the adapter's login through xdg-dbus-proxy 0.1.4, which drops a client that sends
// the whole login at once: to be enabled once the adapter logs in step by step.
TEST(FlatpakRunTest, MediaPlayersThroughTheBusProxy) {
  expectNowPlaying({"--talk-name=org.mpris.MediaPlayer2.*"});
}

}  // namespace
}  // namespace tunelark
