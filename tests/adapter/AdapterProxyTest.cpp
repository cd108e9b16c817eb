// The built adapter behind xdg-dbus-proxy, as inside a Flatpak sandbox: with the players
// granted it follows and controls them; with them hidden or only visible it says so once
// and keeps running, so that the helper does not start it again and again.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "adapter/StreamReader.hpp"
#include "support/Adapter.hpp"
#include "support/BusProxy.hpp"
#include "support/Players.hpp"
#include "support/SessionBus.hpp"

namespace tunelark::test {
namespace {

using namespace std::chrono_literals;

const std::vector<std::string> kStream{"stream", "--micros", "--debounce=60"};

std::size_t lineCount(const std::string& text) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

class AdapterProxyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    bus_ = SessionBus::start(why);
    TL_REQUIRE_SERVICE(bus_, why);
  }
  // The proxy with `policy`, and the test player "inside" titled `title` on the bus.
  void start(const std::vector<std::string>& policy) {
    std::string why;
    proxy_ = BusProxy::start(*bus_, policy, why);
    TL_REQUIRE_SERVICE(proxy_, why);
    player_ = TestPlayer::start(*bus_, "inside", why);
    ASSERT_TRUE(player_) << why;
    ASSERT_TRUE(player_->command("meta\ttitle=Inside"));
  }
  std::unique_ptr<Child> stream() {
    return std::make_unique<Child>(adapterCommand(framework_, kStream), proxy_->environment());
  }
  Finished adapter(const std::vector<std::string>& args) {
    return runToEnd(adapterCommand(framework_, args), {}, proxy_->environment());
  }

  std::unique_ptr<SessionBus> bus_;
  std::unique_ptr<BusProxy> proxy_;
  std::unique_ptr<TestPlayer> player_;
  AdapterFramework framework_;
};

TEST_F(AdapterProxyTest, GrantedPlayersAreFollowedAndControlledThroughTheProxy) {
  start({"--talk=org.mpris.MediaPlayer2.*"});
  if (HasFatalFailure() || IsSkipped()) return;
  auto child = stream();
  StreamReader reader(*child);
  ASSERT_TRUE(reader.until([](const auto& s) { return !s.empty(); }, 5s))
      << reader.transcript() << child->drainErr() << proxy_->log();
  EXPECT_EQ(reader.text("bundleIdentifier"), "inside");
  EXPECT_EQ(reader.text("title"), "Inside");

  // Its signals come through.
  ASSERT_TRUE(player_->command("status\tPlaying"));
  ASSERT_TRUE(
      reader.until([](const auto& s) { return s.at("playing") == adapter::Value(true); }, 3s))
      << reader.transcript();

  const auto sent = adapter({"send", "4"});
  EXPECT_EQ(sent.status, 0) << sent.err;
  EXPECT_TRUE(player_->waitForCall("Next", 2s));
  const auto got = adapter({"get", "--micros", "--no-artwork"});
  EXPECT_EQ(got.status, 0) << got.err;
  EXPECT_NE(got.out.find("\"Inside\""), std::string::npos) << got.out;
  EXPECT_EQ(child->drainErr(), "");
}

struct Withheld {
  std::string policy;  // the proxy's grant for the players, none when empty
  std::string note;    // what the one note says
};

TEST_F(AdapterProxyTest, WithheldPlayersGiveOneNoteAndTheStreamGoesOn) {
  for (const Withheld& c : {Withheld{"", "hides the media players"},
                            Withheld{"--see=org.mpris.MediaPlayer2.*", "denies"}}) {
    SCOPED_TRACE(c.policy.empty() ? "not granted" : c.policy);
    std::vector<std::string> policy;
    if (!c.policy.empty()) policy.push_back(c.policy);
    start(policy);
    if (HasFatalFailure() || IsSkipped()) return;
    auto child = stream();
    StreamReader reader(*child);
    const auto first = reader.next(5s);
    ASSERT_TRUE(first) << child->drainErr() << proxy_->log();
    EXPECT_TRUE(first->payload.empty());
    // A second player and a change after the first: more refused calls, no more notes.
    std::string why;
    auto second = TestPlayer::start(*bus_, "later", why);
    ASSERT_TRUE(second) << why;
    ASSERT_TRUE(player_->command("status\tPlaying"));
    // Longer than the adapter's retry period of 3 s.
    std::this_thread::sleep_for(3500ms);
    EXPECT_FALSE(child->wait(0ms)) << "the stream keeps running";
    const std::string err = child->drainErr();
    EXPECT_EQ(lineCount(err), 1u) << err;
    EXPECT_NE(err.find(c.note), std::string::npos) << err;
    EXPECT_FALSE(reader.next(0ms)) << "nothing to report: " << reader.transcript();
    second->quit();
    player_->quit();
  }
}

}  // namespace
}  // namespace tunelark::test
