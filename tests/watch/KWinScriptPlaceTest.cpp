// Where a run's KWin script lies, and which scripts of other runs count as left behind: inside
// a sandbox, whose process ids every sandbox repeats, a script is left behind when no run
// holds its lock.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>

#include "platform/desktop/kwin/ScriptPlace.hpp"
#include "support/Run.hpp"

namespace tunelark::platform::kwin {
namespace {

constexpr const char* kApp = "org.example.Player";

// Points XDG_RUNTIME_DIR at a fresh folder with the sandbox's app folder for one test.
class SandboxRuntime {
 public:
  SandboxRuntime() {
    const char* old = std::getenv("XDG_RUNTIME_DIR");
    if (old != nullptr) saved_ = old;
    std::filesystem::create_directories(app());
    setenv("XDG_RUNTIME_DIR", folder_.path().c_str(), 1);
  }
  ~SandboxRuntime() {
    if (saved_.empty()) {
      unsetenv("XDG_RUNTIME_DIR");
    } else {
      setenv("XDG_RUNTIME_DIR", saved_.c_str(), 1);
    }
  }
  std::filesystem::path app() const { return folder_.path() / "app" / kApp; }

 private:
  test::TempFolder folder_;
  std::string saved_;
};

DesktopOptions inSandbox() {
  DesktopOptions options;
  options.sandboxApplication = kApp;
  return options;
}

TEST(KWinScriptPlace, SandboxedRunsKeepTheirOwnAndTakeOnlyTheLeftBehind) {
  SandboxRuntime runtime;
  auto first = ScriptPlace::make(inSandbox());
  auto second = ScriptPlace::make(inSandbox());
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->file().parent_path(), runtime.app());
  EXPECT_NE(first->file(), second->file());
  EXPECT_NE(first->plugin(), second->plugin());
  // The file name and the plugin name carry the same token.
  const auto name = first->file().filename().string();
  EXPECT_EQ("tunelark-helper-" + name.substr(14, name.size() - 17), first->plugin());

  // A script whose run ended without a word: its file stays, unlocked.
  const auto left = runtime.app() / "tunelark-kwin-left.js";
  std::ofstream(left) << "// left behind";
  // Not a script of ours.
  const auto other = runtime.app() / "notes.txt";
  std::ofstream(other) << "kept";

  std::vector<std::string> unloaded;
  second->removeStale([&](const std::string& plugin) { unloaded.push_back(plugin); });
  EXPECT_EQ(unloaded, (std::vector<std::string>{"tunelark-helper-left"}));
  EXPECT_FALSE(std::filesystem::exists(left));
  EXPECT_TRUE(std::filesystem::exists(first->file()));
  EXPECT_TRUE(std::filesystem::exists(other));

  // Once the first run is gone its file goes with it; nothing is left to unload.
  const auto firstFile = first->file();
  first.reset();
  EXPECT_FALSE(std::filesystem::exists(firstFile));
  unloaded.clear();
  second->removeStale([&](const std::string& plugin) { unloaded.push_back(plugin); });
  EXPECT_TRUE(unloaded.empty());
}

TEST(KWinScriptPlace, NoAppFolderNoPlace) {
  SandboxRuntime runtime;
  auto options = inSandbox();
  options.sandboxApplication = "org.example.Elsewhere";
  EXPECT_FALSE(ScriptPlace::make(options));
}

}  // namespace
}  // namespace tunelark::platform::kwin
