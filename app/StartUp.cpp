#include "app/StartUp.hpp"

#include <csignal>
#include <system_error>

#include "nowplaying/Adapter.hpp"
#include "platform/system/Paths.hpp"
#include "platform/system/Sandbox.hpp"
#include "process/Process.hpp"

namespace tunelark {

namespace {

std::filesystem::path executableFolder(int argc, char** argv) {
  if (auto path = platform::executablePath()) return path->parent_path();
  if (argc < 1 || argv[0] == nullptr || argv[0][0] == '\0') return {};
  std::error_code error;
  auto path = std::filesystem::absolute(argv[0], error);
  if (error) return {};
  auto resolved = std::filesystem::weakly_canonical(path, error);
  return (error ? path : resolved).parent_path();
}

}  // namespace

void startUp(int argc, char** argv) {
  (void)std::signal(SIGPIPE, SIG_IGN);

  here = executableFolder(argc, argv);
  // Without a folder the adapter paths stay empty, so no file is looked for relative to
  // wherever the program was started.
  if (!here.empty()) {
    adapterLibrary = (here / "libMediaRemoteAdapter.dylib").string();
    adapterScript = (here / "mediaremote-adapter.pl").string();
  }

  // Only the modes that keep files there make a private folder when the shared one cannot
  // be used: any other run would leave an empty folder behind in /tmp each time.
  const std::string_view mode = argc > 1 && argv[1] != nullptr ? argv[1] : "";
  auto temp = platform::userTempDir(mode == "watch" || mode == "probe");
  tempFolder = std::move(temp.path);
  tempFolderRefused = std::move(temp.refused);
  if (!tempFolder.empty()) {
    coverFolder = tempFolder / "Tunelark" / "covers";
    std::error_code ignored;
    std::filesystem::create_directories(coverFolder, ignored);
    removeStaleAdapterFolders(tempFolder / "Tunelark");
  }

  tunelark = 0;
  if (const auto sandbox = platform::currentSandbox()) sandboxApplication = sandbox->application;
  arguments.assign(argv, argv + argc);
}

std::optional<std::int32_t> parseInt32(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  std::int64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (negative ? -(c - '0') : (c - '0'));
    if (value > INT32_MAX || value < INT32_MIN) return std::nullopt;
  }
  return static_cast<std::int32_t>(value);
}

std::int32_t watchedPid() {
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    if (arguments[i] != "--pid") continue;
    if (i + 1 >= arguments.size()) return 0;
    return parseInt32(arguments[i + 1]).value_or(0);
  }
  return 0;
}

}  // namespace tunelark
