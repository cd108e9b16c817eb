// A private copy of the built executable for black-box runs. The program looks for its
// now-playing adapter beside its own executable, so the copy sits in a fresh folder with the
// fake adapter of tests/fixtures beside it (the script as "mediaremote-adapter.pl", a
// "library" file holding the instructions it plays), and runs with a private runtime folder
// and no display, sound server or session bus of the machine unless a test adds one.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "support/Run.hpp"

namespace tunelark::test {

class HelperCopy {
 public:
  // `adapter` false leaves both adapter files out.
  explicit HelperCopy(bool adapter = true);
  // Ends every "hold" of the fake adapter.
  ~HelperCopy();
  HelperCopy(const HelperCopy&) = delete;
  HelperCopy& operator=(const HelperCopy&) = delete;

  const std::filesystem::path& folder() const { return folder_.path(); }
  std::filesystem::path executable() const { return folder() / "tunelark-helper"; }
  std::filesystem::path library() const { return folder() / "libMediaRemoteAdapter.dylib"; }
  std::filesystem::path script() const { return folder() / "mediaremote-adapter.pl"; }
  const std::filesystem::path& runtime() const { return runtime_; }

  // Writes the instructions the fake adapter plays (see tests/fixtures/fake-adapter.pl).
  void play(const std::vector<std::string>& instructions) const;
  // The runs of the fake adapter so far, each as its words: script path, framework folder,
  // command, options.
  std::vector<std::vector<std::string>> calls() const;
  std::vector<std::vector<std::string>> waitForCalls(std::size_t count,
                                                     std::chrono::milliseconds limit) const;

  // The environment for a run: `extra` on top of the private settings.
  Environment environment(const Environment& extra = {}) const;
  // The copy with `words` after it.
  std::vector<std::string> command(const std::vector<std::string>& words) const;

 private:
  TempFolder folder_;
  std::filesystem::path runtime_;
};

// Places the fake adapter's two files in `folder`; its instructions start empty.
void placeFakeAdapter(const std::filesystem::path& folder);

}  // namespace tunelark::test
