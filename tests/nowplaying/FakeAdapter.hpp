// Test setting for now-playing code: a private temporary directory, a fake adapter (the
// script tests/fixtures/fake-adapter.pl and a "library" file that holds its instructions),
// the globals pointed at them, a main queue on its own thread and standard output captured.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "nowplaying/NowPlaying.hpp"
#include "platform/system/EventLoop.hpp"
#include "support/Run.hpp"
#include "support/StdoutCapture.hpp"

namespace tunelark::test {

using namespace std::chrono_literals;

// One run of the fake adapter as it logged itself.
struct AdapterCall {
  double time = 0;                 // seconds since 1970
  std::vector<std::string> words;  // script path, framework, command, options
};

class FakeAdapter {
 public:
  // Sets XDG_RUNTIME_DIR and tempFolder to a fresh private folder, coverFolder to
  // "Tunelark/covers" inside it (created), adapterLibrary and adapterScript to the fake
  // adapter.
  FakeAdapter();
  // Lets held adapter runs end and restores the globals.
  ~FakeAdapter();

  // Writes the instructions the adapter plays (see fake-adapter.pl).
  void script(const std::vector<std::string>& instructions);
  std::vector<AdapterCall> calls();
  // Waits until at least `count` runs have logged themselves.
  std::vector<AdapterCall> waitForCalls(std::size_t count, std::chrono::milliseconds limit);
  void release();  // ends every "hold"

  const std::filesystem::path& runtime() const { return runtime_; }
  std::filesystem::path library() const;

 private:
  TempFolder folder_;
  std::filesystem::path runtime_;
  std::optional<std::string> oldRuntime_;
};

// A FakeAdapter, a main queue and a NowPlaying, with standard output captured.
struct NowPlayingSetting {
  FakeAdapter adapter;
  platform::EventQueue main{"main"};
  StdoutCapture output;
  std::shared_ptr<NowPlaying> nowPlaying;

  NowPlayingSetting();
  ~NowPlayingSetting();
  // start() on the main queue, as watch mode calls it.
  void start();
  // start() with an environment too large for any program to be started with (one text
  // beyond the system's limit), so the adapter's launch fails.
  void startWithOversizedEnvironment();
  // Lines emitted so far with the given tag, as their fields after the tag.
  std::vector<std::vector<std::string>> records(const std::string& tag);
  // Waits until `count` records with `tag` were emitted.
  std::vector<std::vector<std::string>> waitForRecords(const std::string& tag, std::size_t count,
                                                       std::chrono::milliseconds limit = 5s);
};

// A "data" line for `payload` (JSON object text), with "diff" as given (none: absent).
std::string dataLine(const std::string& payload, std::optional<bool> diff = std::nullopt);

}  // namespace tunelark::test
