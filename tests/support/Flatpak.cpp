/*
 * Installs the built helper as a Flatpak app for one test and uninstalls it when dropped. install
 * has one script make the runtime, copies the helper's files, has a second script build the app
 * from both, and then prepares the folders a run needs. The Flatpak user folder stays in a cache
 * between tests, while the app's home and runtime folder are temporary. A command from command or
 * commandOf finds the app only when run with environment().
 */
#include "support/Flatpak.hpp"

#include <sys/stat.h>

#include <cstdlib>

#include "support/Nobody.hpp"

namespace tunelark::test {

namespace {

// Outside /root (mode 0700), so that runs as the unprivileged user reach it too.
std::filesystem::path cacheFolder() {
  // Only an absolute path counts; an unset, empty or relative one falls back to the fixed folder.
  if (const char* named = std::getenv("TUNELARK_TEST_CACHE"); named && named[0] == '/') {
    return named;
  }
  return "/var/tmp/tunelark-tests";
}

// Skips newlines at the end, then takes what follows the newline before: "a\nb\n\n" has its last
// other character at 2 and a newline at 1, which gives "b". Text without an inner newline comes
// back from its start, and text of newlines alone gives an empty string.
std::string lastLine(const std::string& text) {
  auto end = text.find_last_not_of('\n');
  if (end == std::string::npos) return {};
  const auto start = text.rfind('\n', end);
  return text.substr(start == std::string::npos ? 0 : start + 1,
                     end - (start == std::string::npos ? 0 : start + 1) + 1);
}

}  // namespace

std::unique_ptr<FlatpakApp> FlatpakApp::install(const std::string& id,
                                                const std::vector<std::string>& finishArgs,
                                                std::string& why) {
  if (runToEnd({"flatpak", "--version"}).status != 0) {
    why = "flatpak is not installed";
    return nullptr;
  }
  std::unique_ptr<FlatpakApp> app(new FlatpakApp);
  app->id_ = id;
  const auto cache = cacheFolder();
  app->userDir_ = cache / "flatpak-user";
  // Keeps the installation apart from the user's own Flatpak apps; removal and runs must name the
  // same folder.
  const Environment env{{"FLATPAK_USER_DIR", app->userDir_.string()}};
  const auto support = kSourceDir / "tests" / "support" / "flatpak";
  // The first run makes the runtime with debootstrap: minutes on a loaded machine.
  const auto runtime = runToEnd({(support / "make-runtime").string(), cache.string()}, {}, env,
                                std::chrono::minutes(20));
  if (runtime.status != 0) {
    why = "cannot make the Flatpak runtime: " + runtime.err;
    return nullptr;
  }
  const auto files = app->folder_.path() / "files";
  std::filesystem::create_directories(files);
  for (const char* name :
       {"tunelark-helper", "libMediaRemoteAdapter.dylib", "mediaremote-adapter.pl"}) {
    std::filesystem::copy_file(kHelper.parent_path() / name, files / name);
  }
  // The last line make-runtime prints becomes make-app's first argument, so that script must print
  // nothing after it.
  std::vector<std::string> argv{(support / "make-app").string(), lastLine(runtime.out), id,
                                files.string(), "tunelark-helper"};
  argv.insert(argv.end(), finishArgs.begin(), finishArgs.end());
  const auto made = runToEnd(argv, {}, env, std::chrono::minutes(3));
  if (made.status != 0) {
    why = "cannot install the Flatpak app " + id + ": " + made.err;
    return nullptr;
  }
  app->runtime_ = app->folder_.path() / "runtime";
  std::filesystem::create_directories(app->runtime_);
  // The XDG rules want a runtime folder that only its owner can enter.
  chmod(app->runtime_.c_str(), 0700);
  std::filesystem::create_directories(app->folder_.path() / "home");
  giveToNobody(app->folder_.path() / "home");
  // Other users may pass through to the home folder by name but cannot list this one.
  chmod(app->folder_.path().c_str(), 0711);
  return app;
}

// Also runs when install gives up after setting the id, possibly with no app installed, so the
// results are ignored.
FlatpakApp::~FlatpakApp() {
  runToEnd({"flatpak", "--user", "uninstall", "-y", "--noninteractive", id_}, {},
           {{"FLATPAK_USER_DIR", userDir_.string()}});
  runToEnd({"flatpak", "--user", "remote-delete", "--force", "repo-" + id_}, {},
           {{"FLATPAK_USER_DIR", userDir_.string()}});
}

std::vector<std::string> FlatpakApp::command(const std::vector<std::string>& words) const {
  std::vector<std::string> argv{"flatpak", "--user", "run", id_};
  argv.insert(argv.end(), words.begin(), words.end());
  return argv;
}

std::vector<std::string> FlatpakApp::commandOf(const std::string& program,
                                               const std::vector<std::string>& words) const {
  // Options for flatpak must stand before the id; whatever follows it goes to the program.
  std::vector<std::string> argv{"flatpak", "--user", "run", "--command=" + program, id_};
  argv.insert(argv.end(), words.begin(), words.end());
  return argv;
}

Environment FlatpakApp::environment(const Environment& extra) const {
  Environment env{{"FLATPAK_USER_DIR", userDir_.string()},
                  {"XDG_RUNTIME_DIR", runtime_.string()},
                  {"HOME", (folder_.path() / "home").string()}};
  // Applied last, so an entry in `extra` such as HOME replaces the one set above.
  for (const auto& [name, value] : extra) env[name] = value;
  return env;
}

}  // namespace tunelark::test
