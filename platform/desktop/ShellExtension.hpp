// The project's GNOME Shell extension: GNOME tells an ordinary client nothing about other
// applications' windows, so on GNOME the full-screen state comes from that extension alone.
#pragma once

namespace tunelark::platform {

// The extension's uuid, as `gnome-extensions enable` takes it.
inline constexpr const char* kShellExtensionUuid = "tunelark-helper@tunelark";

enum class ShellExtension {
  notNeeded,  // not a GNOME session, and no extension answers
  answering,  // the extension answers on the session bus
  missing,    // a GNOME session without an answering extension
};

// Looks once: a GNOME session is one whose $XDG_CURRENT_DESKTOP names GNOME, or whose session
// bus has org.gnome.Shell. Waits for the bus's answers, each at most a second. An extension
// that does not answer in time is remembered as silent, so that the desktop's queries of this
// process do not wait for it again for a while (and a known silent one is not asked here).
ShellExtension shellExtension();

}  // namespace tunelark::platform
