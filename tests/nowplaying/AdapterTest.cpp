// Preparing the framework folder and configuring adapter runs.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "FakeAdapter.hpp"
#include "nowplaying/Adapter.hpp"
#include "process/Process.hpp"

namespace tunelark::test {
namespace {

namespace fs = std::filesystem;

// Expects the folder in the form the tests share. The process id in the path keeps test processes
// that run side by side apart.
class Framework : public ::testing::Test {
 protected:
  FakeAdapter adapter;
  fs::path folder() const {
    return adapter.runtime() / "Tunelark" / ("adapter-" + std::to_string(::getpid())) /
           "MediaRemoteAdapter.framework";
  }
};

TEST_F(Framework, BuildsTheFolderChainWithTheLink) {
  const auto path = adapterFramework();
  ASSERT_TRUE(path);
  EXPECT_EQ(*path, folder().string());
  EXPECT_EQ(fs::read_symlink(folder() / "MediaRemoteAdapter"), fs::path(adapterLibrary));
  // A second call gives the same path and leaves one link.
  EXPECT_EQ(adapterFramework(), path);
  // Counts the folder's entries, so a leftover temporary link would fail the test as well.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder()), {}), 1);
  EXPECT_EQ(fs::read_symlink(folder() / "MediaRemoteAdapter"), fs::path(adapterLibrary));
}

TEST_F(Framework, ReplacesAFileOrFolderAtTheLinkPath) {
  // A folder with something in it is the harder case, since a plain remove fails on a folder that
  // is not empty.
  fs::create_directories(folder() / "MediaRemoteAdapter" / "inner");
  ASSERT_TRUE(adapterFramework());
  EXPECT_TRUE(fs::is_symlink(folder() / "MediaRemoteAdapter"));
  // The link has to go first: opening the stream through it would write "file" into the library it
  // points to.
  fs::remove(folder() / "MediaRemoteAdapter");
  std::ofstream(folder() / "MediaRemoteAdapter") << "file";
  ASSERT_TRUE(adapterFramework());
  EXPECT_TRUE(fs::is_symlink(folder() / "MediaRemoteAdapter"));
}

TEST_F(Framework, MissingFileGivesNothingAndCreatesNothing) {
  const auto script = adapterScript;
  adapterScript += ".missing";
  EXPECT_FALSE(adapterFramework());
  // The script path is restored before the library path is changed, so each missing file is shown
  // to be enough by itself.
  adapterScript = script;
  adapterLibrary += ".missing";
  EXPECT_FALSE(adapterFramework());
  // Checks the folder for this process and not just the framework inside it, so a half-built chain
  // would show.
  EXPECT_FALSE(
      fs::exists(adapter.runtime() / "Tunelark" / ("adapter-" + std::to_string(::getpid()))));
  adapterLibrary.clear();
  EXPECT_FALSE(adapterFramework());
}

TEST_F(Framework, NoSafeTemporaryDirectoryGivesNothing) {
  // Start-up found no safe folder: nothing is made anywhere.
  tempFolder.clear();
  EXPECT_FALSE(adapterFramework());
  EXPECT_FALSE(
      fs::exists(adapter.runtime() / "Tunelark" / ("adapter-" + std::to_string(::getpid()))));
}

TEST(RunAdapter, ConfiguresPerlWithScriptFrameworkAndArguments) {
  const auto script = adapterScript;
  adapterScript = "/opt/x/mediaremote-adapter.pl";
  auto child = runAdapter("/f/MediaRemoteAdapter.framework", {"send", "4"});
  // The global is restored before the checks; the child must already hold the path it had during
  // the call.
  adapterScript = script;
  EXPECT_EQ(child.executable(), "/usr/bin/perl");
  EXPECT_EQ(child.arguments(),
            (std::vector<std::string>{"/opt/x/mediaremote-adapter.pl",
                                      "/f/MediaRemoteAdapter.framework", "send", "4"}));
  // runAdapter only configures the run; launching is left to its caller.
  EXPECT_FALSE(child.launched());
}

}  // namespace
}  // namespace tunelark::test
