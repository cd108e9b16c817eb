/*
 * Points the process-wide adapter settings at a temporary folder and exchanges files with the fake
 * adapter there: the library file carries instructions, ".calls" logs the runs and ".stop" ends
 * held ones. On top of that it runs a NowPlaying on its own queue and reads the captured output
 * back as fields. Instructions have to be written before start(). The waits return whatever they
 * have at the deadline, so callers must check the count.
 */
#include "FakeAdapter.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "process/Process.hpp"

namespace tunelark::test {

namespace fs = std::filesystem;

FakeAdapter::FakeAdapter() {
  runtime_ = folder_.path() / "run";
  fs::create_directory(runtime_);
  // The mode create_directory leaves depends on the umask; replacing it gives exactly 0700.
  fs::permissions(runtime_, fs::perms::owner_all, fs::perm_options::replace);
  // Copied before setenv can invalidate the pointer. The optional keeps an unset variable apart
  // from one set to empty text.
  if (const char* old = std::getenv("XDG_RUNTIME_DIR")) oldRuntime_ = old;
  ::setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
  tempFolder = runtime_;
  coverFolder = runtime_ / "Tunelark" / "covers";
  fs::create_directories(coverFolder);
  adapterLibrary = library().string();
  adapterScript = (kSourceDir / "tests" / "fixtures" / "fake-adapter.pl").string();
  // Creates the library file even for tests that give no instructions.
  script({});
}

FakeAdapter::~FakeAdapter() {
  // folder_ outlives this body, so the stop file can still be written.
  release();
  if (oldRuntime_) {
    ::setenv("XDG_RUNTIME_DIR", oldRuntime_->c_str(), 1);
  } else {
    ::unsetenv("XDG_RUNTIME_DIR");
  }
  tempFolder.clear();
  tempFolderRefused.clear();
  coverFolder.clear();
  adapterLibrary.clear();
  adapterScript.clear();
}

fs::path FakeAdapter::library() const {
  return folder_.path() / "libMediaRemoteAdapter.dylib";
}

void FakeAdapter::script(const std::vector<std::string>& instructions) {
  std::ofstream file(library(), std::ios::trunc);
  for (const auto& line : instructions) file << line << '\n';
}

void FakeAdapter::release() {
  std::ofstream(library().string() + ".stop") << "stop\n";
}

std::vector<AdapterCall> FakeAdapter::calls() {
  std::vector<AdapterCall> calls;
  std::ifstream file(library().string() + ".calls");
  for (std::string line; std::getline(file, line);) {
    AdapterCall call;
    std::istringstream words(line);
    std::string word;
    std::getline(words, word, '\t');
    call.time = std::stod(word);
    while (std::getline(words, word, '\t')) call.words.push_back(word);
    calls.push_back(std::move(call));
  }
  return calls;
}

std::vector<AdapterCall> FakeAdapter::waitForCalls(std::size_t count,
                                                   std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  auto found = calls();
  // The log is read once before the clock is checked, so even a zero limit gives one reading.
  while (found.size() < count && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
    found = calls();
  }
  return found;
}

NowPlayingSetting::NowPlayingSetting() {
  main.startThread();
  nowPlaying = std::make_shared<NowPlaying>(main);
}

NowPlayingSetting::~NowPlayingSetting() {
  // The NowPlaying goes first: nothing may reach it through the queue afterwards.
  main.sync([this] { nowPlaying.reset(); });
  // Comes last because the sync above needs the queue's thread to run the reset.
  main.stop();
}

void NowPlayingSetting::start() {
  main.sync([this] { nowPlaying->start(); });
}

void NowPlayingSetting::startWithOversizedEnvironment() {
  // Linux refuses any single argument or environment text above 128 KiB.
  const std::string huge(256 * 1024, 'x');
  main.sync([&] {
    ::setenv("TUNELARK_TEST_OVERSIZED", huge.c_str(), 1);
    // The launch has to happen inside this call, since the oversized variable is gone again right
    // after it.
    nowPlaying->start();
    ::unsetenv("TUNELARK_TEST_OVERSIZED");
  });
}

std::vector<std::vector<std::string>> NowPlayingSetting::records(const std::string& tag) {
  std::vector<std::vector<std::string>> found;
  for (const auto& line : output.lines()) {
    auto parts = fields(line);
    if (parts.empty() || parts.front() != tag) continue;
    // With the tag gone, index 3 of an "N" record is the title and index 7 the track.
    parts.erase(parts.begin());
    found.push_back(std::move(parts));
  }
  return found;
}

std::vector<std::vector<std::string>> NowPlayingSetting::waitForRecords(
    const std::string& tag, std::size_t count, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  auto found = records(tag);
  while (found.size() < count && std::chrono::steady_clock::now() < deadline) {
    // Wakes at the next line of whatever tag, or after 20 ms, so a line that slips in before this
    // call only delays the next look.
    output.waitForLines(output.lines().size() + 1, 20ms);
    found = records(tag);
  }
  return found;
}

// Pure text joining without a check of the payload: "{}" with true gives
// {"type":"data","payload":{},"diff":true}.
std::string dataLine(const std::string& payload, std::optional<bool> diff) {
  std::string line = R"({"type":"data","payload":)" + payload;
  if (diff) line += *diff ? R"(,"diff":true)" : R"(,"diff":false)";
  return line + "}";
}

}  // namespace tunelark::test
