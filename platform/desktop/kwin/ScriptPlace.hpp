// Where a run's KWin script lies and the plugin name KWin runs it under. Outside a sandbox:
// tunelark-kwin-<pid>.js in the run's temporary folder, plugin tunelark-helper-<pid>. Inside
// a Flatpak sandbox, whose /tmp KWin cannot read and whose small process ids every sandbox
// repeats: the folder $XDG_RUNTIME_DIR/app/<app id>/ that the host sees at the same path,
// and a random name, the file kept locked for as long as the run lives.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "platform/desktop/Desktop.hpp"

namespace tunelark::platform::kwin {

class ScriptPlace {
 public:
  // This run's place; null when there is no folder to write in. Start-up only: reads the
  // environment.
  static std::unique_ptr<ScriptPlace> make(const DesktopOptions& options);

  ScriptPlace(const ScriptPlace&) = delete;
  ScriptPlace& operator=(const ScriptPlace&) = delete;
  // Removes the file; the lock goes with it.
  ~ScriptPlace();

  const std::filesystem::path& file() const { return file_; }
  const std::string& plugin() const { return plugin_; }

  // Calls `unload` with the plugin name of each script in the folder left by a run that
  // ended without unloading it, and removes its file. A run is known to have ended when its
  // process is gone (outside a sandbox; a process id in use may be another program's, and
  // its script then stays, harmless) or its file is no longer locked (inside one). This
  // run's own script is never among them.
  void removeStale(const std::function<void(const std::string& plugin)>& unload) const;

 private:
  ScriptPlace() = default;

  std::filesystem::path file_;
  std::string plugin_;
  int lock_ = -1;  // inside a sandbox: the script file, locked
};

}  // namespace tunelark::platform::kwin
