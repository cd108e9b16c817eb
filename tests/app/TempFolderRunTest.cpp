// The per-user temporary folder as the built executable uses it: a private folder of its own
// when the shared one is taken, and the adapter folders of ended runs removed at start.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "base/Base64.hpp"
#include "support/HelperCopy.hpp"

namespace tunelark {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::Child;
using test::HelperCopy;

const std::string kSep = "\x1f";

// The id of a process that has ended and been reaped.
pid_t endedPid() {
  Child child({"/bin/true"});
  EXPECT_TRUE(child.wait(5s));
  return child.pid();
}

void touch(const fs::path& file) {
  std::ofstream(file) << "x";
}

TEST(StaleAdapterFolderTest, FoldersOfEndedRunsGoAtStartOthersStay) {
  test::TempFolder runtime, outside;
  ASSERT_EQ(chmod(runtime.path().c_str(), 0700), 0);
  const auto tunelark = runtime.path() / "Tunelark";
  const auto folderOf = [&](pid_t pid) { return tunelark / ("adapter-" + std::to_string(pid)); };
  touch(outside.path() / "library");
  fs::create_directory(outside.path() / "inner");
  touch(outside.path() / "inner" / "file");

  const pid_t ended = endedPid(), endedToo = endedPid(), running = ::getpid();
  for (const pid_t pid : {ended, running}) {
    const auto framework = folderOf(pid) / "MediaRemoteAdapter.framework";
    fs::create_directories(framework);
    fs::create_symlink(outside.path() / "library", framework / "MediaRemoteAdapter");
    fs::create_directory_symlink(outside.path() / "inner", folderOf(pid) / "link");
  }
  // A link in the place of a folder is never followed.
  fs::create_directory_symlink(outside.path() / "inner", folderOf(endedToo));
  fs::create_directories(tunelark / "covers");
  touch(tunelark / "covers" / "cover.png");
  fs::create_directory(tunelark / "adapter-x1");

  const auto run = test::runToEnd({test::kHelper.string(), "version"}, {},
                                  {{"XDG_RUNTIME_DIR", runtime.path().string()}});
  EXPECT_EQ(run.status, 0);
  EXPECT_FALSE(fs::exists(fs::symlink_status(folderOf(ended)))) << "the ended run's folder stays";
  EXPECT_TRUE(
      fs::exists(folderOf(running) / "MediaRemoteAdapter.framework" / "MediaRemoteAdapter"));
  EXPECT_TRUE(fs::exists(outside.path() / "library"));
  EXPECT_TRUE(fs::exists(outside.path() / "inner" / "file"));
  EXPECT_TRUE(fs::exists(tunelark / "covers" / "cover.png"));
  EXPECT_TRUE(fs::exists(tunelark / "adapter-x1"));
}

// Another user made /tmp/tunelark-<uid> first: the helper, run as that uid without a runtime
// folder, keeps its covers and its adapter in a private folder and says which.
TEST(PrivateTempFolderTest, SharedFolderTakenByAnotherUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the helper as another user";
  // A user id of this run alone, so that no other test shares the folder.
  const uid_t user = 50000 + static_cast<uid_t>(::getpid() % 10000);
  const fs::path shared = "/tmp/tunelark-" + std::to_string(user);
  // Whatever the run leaves in /tmp goes with the test, passed or failed.
  struct Cleanup {
    std::string prefix;
    ~Cleanup() {
      for (const auto& entry : fs::directory_iterator("/tmp")) {
        const auto name = entry.path().string();
        if (name == prefix || name.starts_with(prefix + "-")) fs::remove_all(entry.path());
      }
    }
  } cleanup{shared.string()};
  fs::remove_all(shared);
  fs::create_directory(shared);  // root's, 0755
  HelperCopy helper;
  for (const auto& entry : fs::recursive_directory_iterator(helper.folder())) {
    ASSERT_EQ(::lchown(entry.path().c_str(), user, user), 0);
  }
  ASSERT_EQ(::chown(helper.folder().c_str(), user, user), 0);
  const std::string image = "\x89PNG\r\n\x1a\n a cover";
  helper.play({R"(out {"type":"data","payload":{"title":"A Song","artworkData":")" +
                   encodeBase64(image) + R"(","artworkMimeType":"image/png"}})",
               "hold"});
  const auto userText = std::to_string(user);
  Child child({"setpriv", "--reuid=" + userText, "--regid=" + userText, "--clear-groups",
               helper.executable().string(), "watch"},
              helper.environment({{"XDG_RUNTIME_DIR", std::nullopt}}));
  std::string note, cover;
  for (const auto& line : child.readLines(4, 5s)) {
    const auto parts = test::fields(line);
    if (parts[0] == "L") note = parts.at(1);
    if (parts[0] == "N") cover = parts.at(7);
  }
  const std::string prefix =
      "the folder " + shared.string() + " cannot be used, this run keeps its files in ";
  ASSERT_TRUE(note.starts_with(prefix)) << note;
  const fs::path own = note.substr(prefix.size());
  EXPECT_EQ(own.parent_path(), "/tmp");
  EXPECT_TRUE(own.filename().string().starts_with("tunelark-" + userText + "-")) << own;
  struct stat info {};
  ASSERT_EQ(::lstat(own.c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, user);
  EXPECT_EQ(info.st_mode & 07777, 0700U);
  // Covers and now playing work there.
  const std::string url = "file://" + (own / "Tunelark" / "covers").string() + "/";
  ASSERT_TRUE(cover.starts_with(url)) << cover;
  std::ifstream stored(cover.substr(7));
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(stored)), {}), image);
  EXPECT_TRUE(fs::is_empty(shared));
  child.closeInput();
  EXPECT_EQ(child.wait(5s), 0);
}

}  // namespace
}  // namespace tunelark
