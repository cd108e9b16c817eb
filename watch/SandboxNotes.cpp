/*
 * Compares the sandbox's grants with what the session needs and words each gap as a sentence.
 * currentSession() reads the environment into a SessionKind, which withheldServices() takes along
 * with the sandbox, so that desktop-specific gaps are listed only where that desktop runs.
 */
#include "watch/SandboxNotes.hpp"

#include <cstdlib>
#include <filesystem>
#include <string_view>

namespace tunelark {

namespace {

bool names(const char* variable, std::string_view desktop) {
  const char* value = std::getenv(variable);
  if (value == nullptr) return false;
  // A colon-separated list, such as "ubuntu:GNOME".
  std::string_view list(value);
  while (!list.empty()) {
    const auto end = list.find(':');
    // Whole entries are compared, case included. For "ubuntu:GNOME", end is 6 and "ubuntu" fails;
    // seven characters go, then find() gives npos, and substr() takes the rest, "GNOME".
    if (list.substr(0, end) == desktop) return true;
    if (end == std::string_view::npos) break;
    list.remove_prefix(end + 1);
  }
  return false;
}

bool talks(const platform::Sandbox& sandbox, std::string_view name) {
  // Relies on BusAccess being ordered by rising access: levels above talk pass as well.
  return sandbox.sessionBusAccess(name) >= platform::BusAccess::talk;
}

}  // namespace

std::vector<std::string> withheldServices(const platform::Sandbox& sandbox,
                                          const SessionKind& session) {
  std::vector<std::string> lines;
  if (!sandbox.hasSocket("pulseaudio")) {
    lines.emplace_back(
        "sandbox: the sound server's socket is not granted (--socket=pulseaudio): no capture");
  }
  // Any one of the three sockets is enough to suppress this note.
  if (!sandbox.hasSocket("x11") && !sandbox.hasSocket("fallback-x11") &&
      !sandbox.hasSocket("wayland")) {
    lines.emplace_back(
        "sandbox: no display socket is granted (--socket=wayland or --socket=x11): the windows "
        "in front are not seen");
  }
  if (!sandbox.mayTalkBelow("org.mpris.MediaPlayer2.")) {
    lines.emplace_back(
        "sandbox: the bus policy denies the media players "
        "(--talk-name=org.mpris.MediaPlayer2.*): nothing is reported as playing");
  }
  if (session.kde && !talks(sandbox, "org.kde.KWin")) {
    lines.emplace_back(
        "sandbox: the bus policy denies KWin (--talk-name=org.kde.KWin): its window list is not "
        "offered");
  }
  if (session.gnome && !talks(sandbox, "org.tunelark.Desktop")) {
    lines.emplace_back(
        "sandbox: the bus policy denies the GNOME Shell extension "
        "(--talk-name=org.tunelark.Desktop): its window list is not offered");
  }
  if (session.swaySocketHidden) {
    lines.emplace_back(
        "sandbox: sway's IPC socket is not offered: windows are known by their app ids alone");
  }
  return lines;
}

SessionKind currentSession() {
  SessionKind session;
  session.gnome = names("XDG_CURRENT_DESKTOP", "GNOME");
  session.kde = names("XDG_CURRENT_DESKTOP", "KDE");
  const char* sway = std::getenv("SWAYSOCK");
  if (sway != nullptr && sway[0] != '\0') {
    std::error_code error;
    // The error_code overload doesn't throw; a path that can't be examined gives false and so
    // counts as hidden.
    session.swaySocketHidden = !std::filesystem::is_socket(sway, error);
  }
  return session;
}

}  // namespace tunelark
