/*
 * Sets up a folder in which a copy of the helper finds a fake adapter, and exchanges plain files
 * with that adapter. Instructions go into the "library" file, a ".calls" file beside it is read
 * back as the record of runs, and a ".stop" file ends holds. A test writes instructions with
 * play(), starts command() under environment(), and then reads calls() or waitForCalls().
 */
#include "support/HelperCopy.hpp"

#include <fstream>
#include <sstream>
#include <thread>

namespace tunelark::test {

namespace fs = std::filesystem;

void placeFakeAdapter(const fs::path& folder) {
  fs::copy_file(kSourceDir / "tests" / "fixtures" / "fake-adapter.pl",
                folder / "mediaremote-adapter.pl", fs::copy_options::overwrite_existing);
  // Opening it is enough: this leaves an empty file, also where an older one had content.
  std::ofstream(folder / "libMediaRemoteAdapter.dylib", std::ios::trunc);
}

HelperCopy::HelperCopy(bool adapter) {
  // A copy, not a link: the program resolves links to find the folder it lives in.
  fs::copy_file(kHelper, executable());
  if (adapter) placeFakeAdapter(folder());
  runtime_ = folder() / "run";
  fs::create_directory(runtime_);
  fs::permissions(runtime_, fs::perms::owner_all, fs::perm_options::replace);
}

HelperCopy::~HelperCopy() {
  std::ofstream(library().string() + ".stop") << "stop\n";
}

// Replaces earlier instructions; the record of calls is another file and stays.
void HelperCopy::play(const std::vector<std::string>& instructions) const {
  std::ofstream file(library(), std::ios::trunc);
  for (const auto& line : instructions) file << line << '\n';
}

// A line "5\ta.pl\t/f\tget" becomes {"a.pl", "/f", "get"}. No file yet means no calls.
std::vector<std::vector<std::string>> HelperCopy::calls() const {
  std::vector<std::vector<std::string>> calls;
  std::ifstream file(library().string() + ".calls");
  for (std::string line; std::getline(file, line);) {
    std::istringstream words(line);
    std::string word;
    std::getline(words, word, '\t');  // the time
    std::vector<std::string> call;
    while (std::getline(words, word, '\t')) call.push_back(word);
    calls.push_back(std::move(call));
  }
  return calls;
}

// On timeout it returns what there is, so the caller must check the size, which may also exceed
// `count`.
std::vector<std::vector<std::string>> HelperCopy::waitForCalls(
    std::size_t count, std::chrono::milliseconds limit) const {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  auto found = calls();
  while (found.size() < count && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    found = calls();
  }
  return found;
}

Environment HelperCopy::environment(const Environment& extra) const {
  // Sound and bus get addresses where nothing listens, because unset variables would let client
  // libraries fall back to their defaults.
  Environment env{
      {"XDG_RUNTIME_DIR", runtime_.string()},
      {"DISPLAY", std::nullopt},
      {"WAYLAND_DISPLAY", std::nullopt},
      {"SWAYSOCK", std::nullopt},
      {"PULSE_SERVER", "unix:" + (folder() / "no-sound-server").string()},
      {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (folder() / "no-session-bus").string()},
  };
  for (const auto& [name, value] : extra) env[name] = value;
  return env;
}

std::vector<std::string> HelperCopy::command(const std::vector<std::string>& words) const {
  std::vector<std::string> argv{executable().string()};
  argv.insert(argv.end(), words.begin(), words.end());
  return argv;
}

}  // namespace tunelark::test
