/*
 * Checks how a user's temporary folder is chosen from a runtime folder, a shared fallback and a
 * flag that permits a newly made private one, and that the running program finds its own path.
 * Each folder test works below a temporary root of its own, where modes, links and owners can be
 * set freely. The fallback path starts out absent: the refusal tests first put something unfit
 * there, then call expectRefused, which asks with and without the flag and inspects the folder
 * that was made.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "platform/system/Paths.hpp"
#include "support/Run.hpp"

namespace tunelark::platform {
namespace {

namespace fs = std::filesystem;

class UserTempDirTest : public testing::Test {
 protected:
  test::TempFolder root;
  fs::path fallback() const { return root.path() / "tunelark-uid"; }
  // The shared folder is refused: without a private one nothing is given; with one, a new
  // folder beside the shared one, 0700 and this user's, that names the refused folder.
  void expectRefused() const {
    EXPECT_TRUE(userTempDir(nullptr, fallback(), false).path.empty());
    const auto made = userTempDir(nullptr, fallback(), true);
    ASSERT_FALSE(made.path.empty());
    EXPECT_EQ(made.refused, fallback());
    EXPECT_EQ(made.path.parent_path(), fallback().parent_path());
    EXPECT_TRUE(made.path.filename().string().starts_with("tunelark-uid-")) << made.path;
    // Another call makes another folder, so a caller that wants one folder has to keep the first
    // result.
    EXPECT_NE(made.path, userTempDir(nullptr, fallback(), true).path) << "made once a run";
    struct stat info {};
    // lstat does not follow links, so a link to a good folder would fail the directory check
    // below.
    ASSERT_EQ(lstat(made.path.c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(info.st_mode & 07777, 0700U);
    EXPECT_EQ(info.st_uid, geteuid());
  }
  fs::path privateFolder(const char* name, mode_t mode) const {
    const auto path = root.path() / name;
    fs::create_directory(path);
    // The mode given at creation is cut by the umask (0777 under 022 becomes 0755), so it is set
    // afterwards.
    chmod(path.c_str(), mode);
    return path;
  }
};

TEST_F(UserTempDirTest, TakesAPrivateRuntimeFolder) {
  const auto runtime = privateFolder("runtime", 0700);
  EXPECT_EQ(userTempDir(runtime.c_str(), fallback(), true).path, runtime);
  EXPECT_TRUE(userTempDir(runtime.c_str(), fallback(), true).refused.empty());
  EXPECT_FALSE(fs::exists(fallback()));
}

TEST_F(UserTempDirTest, FallsBackWhenTheRuntimeFolderIsUnfit) {
  const auto open = privateFolder("open", 0777);
  const auto relative = std::string("relative");
  // The root outlives the loop: the first round makes the fallback, the later four must accept the
  // one already there.
  for (const char* runtime :
       {static_cast<const char*>(nullptr), "", relative.c_str(), open.c_str(), "/does/not/exist"}) {
    SCOPED_TRACE(runtime == nullptr ? "(unset)" : runtime);
    const auto chosen = userTempDir(runtime, fallback(), true);
    EXPECT_EQ(chosen.path, fallback());
    EXPECT_TRUE(chosen.refused.empty());
    struct stat info {};
    ASSERT_EQ(lstat(fallback().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0700U);
  }
}

TEST_F(UserTempDirTest, RefusesALinkedFallbackAndWritesNothingThroughIt) {
  const auto target = privateFolder("target", 0700);
  // The target is private and this user's own, which leaves the link itself as the reason to
  // refuse.
  fs::create_directory_symlink(target, fallback());
  expectRefused();
  EXPECT_TRUE(fs::is_empty(target));
}

TEST_F(UserTempDirTest, RefusesAFallbackOpenToOthers) {
  fs::create_directory(fallback());
  // Even 0755, which lets others only read and enter, is refused.
  for (mode_t mode : {0755, 0770, 0777, 01777}) {
    chmod(fallback().c_str(), mode);
    SCOPED_TRACE(mode);
    expectRefused();
  }
}

TEST_F(UserTempDirTest, RefusesAFallbackOwnedBySomeoneElse) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can give a folder to another user";
  fs::create_directory(fallback());
  chmod(fallback().c_str(), 0700);
  ASSERT_EQ(chown(fallback().c_str(), 65534, 65534), 0);
  expectRefused();
}

TEST_F(UserTempDirTest, RefusesAPlainFileAsFallback) {
  { std::ofstream(fallback()) << "x"; }
  expectRefused();
}

TEST(ExecutablePathTest, IsThisTestProgram) {
  const auto path = executablePath();
  ASSERT_TRUE(path.has_value());
  EXPECT_TRUE(path->is_absolute());
  EXPECT_EQ(path->filename(), "platform_tests");
}

}  // namespace
}  // namespace tunelark::platform
