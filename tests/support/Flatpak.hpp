// A real Flatpak app holding the built helper and its adapter in /app/bin, on a runtime made
// from a minimal Debian 12 root (tests/support/flatpak/make-runtime). The runtime is made
// once and kept outside the checkout, in $TUNELARK_TEST_CACHE (else /var/tmp/tunelark-tests),
// keyed by its recipe; every app and the runtime live in a Flatpak user folder there, never
// in the user's own.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/Run.hpp"

namespace tunelark::test {

class FlatpakApp {
 public:
  // Installs the app `id` with `finishArgs` (such as "--socket=x11"); nothing, with `why`
  // set, when flatpak or the runtime cannot be had here.
  static std::unique_ptr<FlatpakApp> install(const std::string& id,
                                             const std::vector<std::string>& finishArgs,
                                             std::string& why);
  FlatpakApp(const FlatpakApp&) = delete;
  FlatpakApp& operator=(const FlatpakApp&) = delete;
  // Uninstalls the app.
  ~FlatpakApp();

  const std::string& id() const { return id_; }
  // `flatpak run` of the helper with `words`, inside the sandbox.
  std::vector<std::string> command(const std::vector<std::string>& words) const;
  // `flatpak run` of `program` from the runtime with `words`, inside the same sandbox.
  std::vector<std::string> commandOf(const std::string& program,
                                     const std::vector<std::string>& words) const;
  // The environment for command(): a runtime folder and a home of its own (the home is the
  // unprivileged user's, so that a run as that user may keep the app's data there), the
  // Flatpak user folder, and `extra` on top.
  Environment environment(const Environment& extra = {}) const;
  // $XDG_RUNTIME_DIR of the runs, as the host sees it.
  const std::filesystem::path& runtime() const { return runtime_; }

 private:
  FlatpakApp() = default;
  std::string id_;
  std::filesystem::path userDir_;
  TempFolder folder_;
  std::filesystem::path runtime_;
};

}  // namespace tunelark::test
