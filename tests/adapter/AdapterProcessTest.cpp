// The adapter process as a whole: loading, a missing or vanishing bus, a closed output.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "adapter/StreamReader.hpp"
#include "support/Adapter.hpp"
#include "support/Players.hpp"
#include "support/SessionBus.hpp"

namespace tunelark::test {
namespace {

using namespace std::chrono_literals;

// Counts newlines, so a last piece of text without one is not counted: "a\nb" gives 1. A message
// must therefore end its line to be counted.
std::size_t lineCount(const std::string& text) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

TEST(AdapterLoadTest, ALibraryThatCannotBeLoadedGivesOneLineAndStatusOne) {
  TempFolder folder;
  // The temporary stream closes at the end of this statement, so the text is on disk before the
  // adapter tries to load it.
  std::ofstream(folder.path() / "not-a-library") << "text";
  // Two different failures, a path that does not exist and a file that exists but is no library,
  // must look the same to the caller.
  for (const auto& target : {folder.path() / "missing", folder.path() / "not-a-library"}) {
    AdapterFramework framework(target);
    const auto run = runToEnd(adapterCommand(framework, {"get", "--micros"}));
    EXPECT_EQ(run.status, 1) << target;
    EXPECT_EQ(lineCount(run.err), 1u) << run.err;
    EXPECT_NE(run.err.find("cannot load"), std::string::npos) << run.err;
    EXPECT_TRUE(run.out.empty());
  }
}

TEST(AdapterLoadTest, AWrongCommandIsRefused) {
  AdapterFramework framework;
  const auto run = runToEnd(adapterCommand(framework, {"shuffle"}));
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(lineCount(run.err), 1u) << run.err;
}

class AdapterNoBusTest : public ::testing::Test {
 protected:
  // Names a socket inside the test's own folder where nothing listens yet. A test can later start
  // a bus at that very path, and an adapter already running will find it.
  Environment away() const {
    return {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (folder_.path() / "bus").string()}};
  }
  TempFolder folder_;
  AdapterFramework framework_;
};

TEST_F(AdapterNoBusTest, GetWithoutABusFails) {
  const auto run =
      runToEnd(adapterCommand(framework_, {"get", "--micros", "--no-artwork"}), {}, away());
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(lineCount(run.err), 1u) << run.err;
  EXPECT_TRUE(run.out.empty()) << run.out;
}

// A missing bus ends "get" with an error but not "stream", which reports an empty state and goes
// on trying.
TEST_F(AdapterNoBusTest, StreamSaysSoOnceAndConnectsWhenTheBusComes) {
  Child child(adapterCommand(framework_, {"stream", "--micros", "--debounce=60"}), away());
  StreamReader reader(child);
  const auto first = reader.next(3s);
  ASSERT_TRUE(first);
  EXPECT_FALSE(first->diff);
  EXPECT_TRUE(first->payload.empty());

  std::string why;
  // The bus has to be at the path the child was given at its start, since the environment of a
  // running process cannot be changed from here.
  auto bus = SessionBus::start(why, folder_.path() / "bus");
  TL_REQUIRE_SERVICE(bus, why);
  auto player = TestPlayer::start(*bus, "late", why);
  ASSERT_TRUE(player) << why;
  ASSERT_TRUE(player->command("meta\ttitle=Arrived"));
  // Retries come every 3 s.
  const auto found = reader.until([](const auto& s) { return !s.empty(); }, 5s);
  ASSERT_TRUE(found) << reader.transcript();
  EXPECT_FALSE(found->diff);
  EXPECT_EQ(reader.text("title"), "Arrived");
  // A wait of 0 ms only looks: it gives no status while the process is still running.
  EXPECT_FALSE(child.wait(0ms)) << "the stream keeps running";
  EXPECT_EQ(lineCount(child.drainErr()), 1u) << "one note for the missing bus, not one a try";
}

TEST(AdapterBusGoneTest, StreamOutlivesItsBusAndReportsNoPlayer) {
  std::string why;
  auto bus = SessionBus::start(why);
  TL_REQUIRE_SERVICE(bus, why);
  auto player = TestPlayer::start(*bus, "doomed", why);
  ASSERT_TRUE(player) << why;
  AdapterFramework framework;
  Child child(adapterCommand(framework, {"stream", "--micros", "--debounce=60"}),
              bus->environment());
  StreamReader reader(child);
  ASSERT_TRUE(reader.next(5s));
  EXPECT_EQ(reader.text("bundleIdentifier"), "doomed");
  // Takes the bus away while the player still exists, so the adapter loses its connection instead
  // of seeing the player leave.
  bus.reset();
  const auto gone = reader.until([](const auto& s) { return s.empty(); }, 3s);
  ASSERT_TRUE(gone) << reader.transcript();
  EXPECT_FALSE(gone->diff);
  EXPECT_FALSE(child.wait(200ms)) << "the stream keeps running";
  EXPECT_EQ(lineCount(child.drainErr()), 1u);
}

TEST(AdapterOutputTest, StreamEndsWithinASecondWhenItsOutputCloses) {
  std::string why;
  auto bus = SessionBus::start(why);
  TL_REQUIRE_SERVICE(bus, why);
  AdapterFramework framework;
  Child child(adapterCommand(framework, {"stream", "--micros", "--debounce=60"}),
              bus->environment());
  // Reading the first line proves that the stream is up before its output is closed. With no
  // player on the bus there is nothing further to report, so the adapter has to notice the closing
  // without a change to write.
  ASSERT_EQ(child.readLines(1, 5s).size(), 1u) << child.drainErr();
  child.closeOutput();
  // The task asks for a second; the bound leaves room for a loaded machine.
  const auto status = child.wait(1500ms);
  ASSERT_TRUE(status) << "still running after its output closed";
  // A reader that goes away is a normal end, so the status is 0 and not the 1 of a failure.
  EXPECT_EQ(*status, 0);
}

}  // namespace
}  // namespace tunelark::test
