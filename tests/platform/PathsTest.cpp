#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "platform/Paths.hpp"
#include "support/Run.hpp"

namespace tunelark::platform {
namespace {

namespace fs = std::filesystem;

class UserTempDirTest : public testing::Test {
 protected:
  test::TempFolder root;
  fs::path fallback() const { return root.path() / "tunelark-uid"; }
  fs::path privateFolder(const char* name, mode_t mode) const {
    const auto path = root.path() / name;
    fs::create_directory(path);
    chmod(path.c_str(), mode);
    return path;
  }
};

TEST_F(UserTempDirTest, TakesAPrivateRuntimeFolder) {
  const auto runtime = privateFolder("runtime", 0700);
  EXPECT_EQ(userTempDir(runtime.c_str(), fallback()), runtime);
  EXPECT_FALSE(fs::exists(fallback()));
}

TEST_F(UserTempDirTest, FallsBackWhenTheRuntimeFolderIsUnfit) {
  const auto open = privateFolder("open", 0777);
  const auto relative = std::string("relative");
  for (const char* runtime :
       {static_cast<const char*>(nullptr), "", relative.c_str(), open.c_str(), "/does/not/exist"}) {
    SCOPED_TRACE(runtime == nullptr ? "(unset)" : runtime);
    EXPECT_EQ(userTempDir(runtime, fallback()), fallback());
    struct stat info {};
    ASSERT_EQ(lstat(fallback().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0700U);
  }
}

TEST_F(UserTempDirTest, RefusesALinkedFallbackAndWritesNothingThroughIt) {
  const auto target = privateFolder("target", 0700);
  fs::create_directory_symlink(target, fallback());
  EXPECT_EQ(userTempDir(nullptr, fallback()), std::nullopt);
  EXPECT_TRUE(fs::is_empty(target));
}

TEST_F(UserTempDirTest, RefusesAFallbackOpenToOthers) {
  fs::create_directory(fallback());
  for (mode_t mode : {0755, 0770, 0777, 01777}) {
    chmod(fallback().c_str(), mode);
    EXPECT_EQ(userTempDir(nullptr, fallback()), std::nullopt) << std::oct << mode;
  }
}

TEST_F(UserTempDirTest, RefusesAFallbackOwnedBySomeoneElse) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can give a folder to another user";
  fs::create_directory(fallback());
  chmod(fallback().c_str(), 0700);
  ASSERT_EQ(chown(fallback().c_str(), 65534, 65534), 0);
  EXPECT_EQ(userTempDir(nullptr, fallback()), std::nullopt);
}

TEST_F(UserTempDirTest, RefusesAPlainFileAsFallback) {
  { std::ofstream(fallback()) << "x"; }
  EXPECT_EQ(userTempDir(nullptr, fallback()), std::nullopt);
}

TEST(ExecutablePathTest, IsThisTestProgram) {
  const auto path = executablePath();
  ASSERT_TRUE(path.has_value());
  EXPECT_TRUE(path->is_absolute());
  EXPECT_EQ(path->filename(), "platform_tests");
}

}  // namespace
}  // namespace tunelark::platform
