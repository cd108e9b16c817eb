// The helper's own bus clients (GNOME Shell's extension, KWin's scripting) behind
// xdg-dbus-proxy, as inside a Flatpak sandbox, with a fake service owning the name on the
// bus: a granted name answers as on the bus itself, a withheld one is absent at once.
#include <gtest/gtest.h>
#include <poll.h>

#include <cstdlib>
#include <thread>

#include "platform/desktop/gnome/ShellBus.hpp"
#include "platform/desktop/kwin/KWinBus.hpp"
#include "support/BusProxy.hpp"
#include "support/FakeBusService.hpp"
#include "support/SessionBus.hpp"

namespace tunelark::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using platform::Rect;
using platform::gnome::Answer;
using platform::gnome::ShellBus;
using platform::gnome::ShellState;
using platform::kwin::KWinBus;

const char* const kDesktopName = "org.tunelark.Desktop";
const char* const kDesktopPath = "/org/tunelark/Desktop";
const char* const kDesktopInterface = "org.tunelark.Desktop1";

// Writes one struct of four int32 values, in the order x, y, width, height. The same code serves a
// struct in the message body and one inside an array, since `into` may be either iterator. libdbus
// forbids using `into` between the open and the close.
void appendRect(DBusMessageIter& into, dbus_int32_t x, dbus_int32_t y, dbus_int32_t w,
                dbus_int32_t h) {
  DBusMessageIter rect;
  dbus_message_iter_open_container(&into, DBUS_TYPE_STRUCT, nullptr, &rect);
  for (dbus_int32_t v : {x, y, w, h}) dbus_message_iter_append_basic(&rect, DBUS_TYPE_INT32, &v);
  dbus_message_iter_close_container(&into, &rect);
}

// The extension's state: pid 4242 of org.example.Player full screen on the second of two
// monitors, the first primary.
void appendState(DBusMessage* into) {
  // The arguments form the signature bisbbu(iiii)a(iiii)i. D-Bus arguments carry no names, so this
  // order is the contract with the reader, and expectTheState() repeats the same values: change
  // one together with the other.
  DBusMessageIter it;
  dbus_message_iter_init_append(into, &it);
  // libdbus reads four bytes for a boolean, so these have to be dbus_bool_t; the address of a C++
  // bool would give it too few.
  dbus_bool_t yes = TRUE, no = FALSE;
  dbus_int32_t pid = 4242, primary = 0;
  dbus_uint32_t type = 0;
  const char* wmClass = "org.example.Player";
  dbus_message_iter_append_basic(&it, DBUS_TYPE_BOOLEAN, &yes);
  dbus_message_iter_append_basic(&it, DBUS_TYPE_INT32, &pid);
  dbus_message_iter_append_basic(&it, DBUS_TYPE_STRING, &wmClass);
  dbus_message_iter_append_basic(&it, DBUS_TYPE_BOOLEAN, &yes);
  dbus_message_iter_append_basic(&it, DBUS_TYPE_BOOLEAN, &no);
  dbus_message_iter_append_basic(&it, DBUS_TYPE_UINT32, &type);
  appendRect(it, 1280, 0, 800, 600);
  DBusMessageIter monitors;
  // An array needs its element signature up front, unlike a struct, and what appendRect() writes
  // into it must match that signature.
  dbus_message_iter_open_container(&it, DBUS_TYPE_ARRAY, "(iiii)", &monitors);
  appendRect(monitors, 0, 0, 1280, 720);
  appendRect(monitors, 1280, 0, 800, 600);
  dbus_message_iter_close_container(&it, &monitors);
  dbus_message_iter_append_basic(&it, DBUS_TYPE_INT32, &primary);
}

// Gives null for any call but GetState, otherwise a new reply whose reference passes to the
// caller.
DBusMessage* shellState(DBusMessage* call) {
  if (!dbus_message_is_method_call(call, kDesktopInterface, "GetState")) return nullptr;
  DBusMessage* reply = dbus_message_new_method_return(call);
  appendState(reply);
  return reply;
}

// The counterpart of appendState(). Without a focused window the ASSERT leaves this function
// before the dereferences below, but the calling test goes on.
void expectTheState(const ShellState& state) {
  ASSERT_TRUE(state.focused);
  EXPECT_EQ(state.focused->pid, 4242);
  EXPECT_EQ(state.focused->wmClass, "org.example.Player");
  EXPECT_TRUE(state.focused->fullScreen);
  EXPECT_EQ(state.focused->frame, (Rect{1280, 0, 800, 600}));
  EXPECT_EQ(state.monitors, (std::vector<Rect>{{0, 0, 1280, 720}, {1280, 0, 800, 600}}));
  EXPECT_EQ(state.primary, 0);
}

// KWin's scripting as far as the helper uses it: the script loads as number 7.
DBusMessage* kwinScripting(DBusMessage* call) {
  // Made before the call is recognised, so the branch that recognises nothing has to release it.
  DBusMessage* reply = dbus_message_new_method_return(call);
  if (dbus_message_is_method_call(call, "org.freedesktop.DBus.Introspectable", "Introspect")) {
    const char* xml = "<node><interface name=\"org.kde.kwin.Scripting\"/></node>";
    dbus_message_append_args(reply, DBUS_TYPE_STRING, &xml, DBUS_TYPE_INVALID);
  } else if (dbus_message_is_method_call(call, "org.kde.kwin.Scripting", "loadScript")) {
    // The number comes back in the object path: `run` is accepted on /Scripting/Script7 alone, so
    // the two must change together.
    dbus_int32_t id = 7;
    dbus_message_append_args(reply, DBUS_TYPE_INT32, &id, DBUS_TYPE_INVALID);
  } else if (dbus_message_is_method_call(call, "org.kde.kwin.Scripting", "unloadScript")) {
    dbus_bool_t done = TRUE;
    dbus_message_append_args(reply, DBUS_TYPE_BOOLEAN, &done, DBUS_TYPE_INVALID);
  } else if (!dbus_message_is_method_call(call, "org.kde.kwin.Script", "run") ||
             std::string(dbus_message_get_path(call)) != "/Scripting/Script7") {
    // Reached by an unknown call, and by `run` on another script's path. A `run` on the right path
    // skips this block and returns the reply without arguments.
    dbus_message_unref(reply);
    return nullptr;
  }
  return reply;
}

// Waits at most `limit` for something to happen on `fd`. A hangup or error also counts as true,
// because poll reports those unasked; a timeout or a failed poll gives false.
bool readable(int fd, std::chrono::milliseconds limit) {
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, static_cast<int>(limit.count())) > 0;
}

// Each test gets its own bus and changes this process's environment, so the order matters: first
// the fake service on the bus itself, then behindProxy(), then the client, whose open() takes no
// address.
class DesktopBusProxyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    bus_ = SessionBus::start(why);
    TL_REQUIRE_SERVICE(bus_, why);
    const char* before = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    // Copied at once, since a later setenv may invalidate the pointer from getenv.
    if (before != nullptr) saved_ = before;
  }
  void TearDown() override {
    if (saved_) {
      setenv("DBUS_SESSION_BUS_ADDRESS", saved_->c_str(), 1);
    } else {
      // A variable that was absent is removed again, which is not the same as leaving it empty.
      unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }
  }
  // The proxy with `policy`, made the session bus of this process.
  bool behindProxy(const std::vector<std::string>& policy) {
    std::string why;
    proxy_ = BusProxy::start(*bus_, policy, why);
    if (!proxy_) {
      // ASSERT cannot be used in a function returning bool, so the failure is recorded and the
      // caller then skips; on CI the test still counts as failed.
      if (onCi()) ADD_FAILURE() << why;
      return false;
    }
    setenv("DBUS_SESSION_BUS_ADDRESS", proxy_->address().c_str(), 1);
    return true;
  }
  // Connects by the bus's own address, past the proxy, so the policy under test limits only the
  // client. May return null after recording the failure, hence the ASSERT in each test.
  std::unique_ptr<FakeBusService> fake(const char* name, FakeBusService::Answer answer) {
    std::string why;
    auto service = FakeBusService::start(bus_->address(), name, std::move(answer), why);
    EXPECT_TRUE(service) << why;
    return service;
  }

  // Declared before the proxy so that it is destroyed after it: the proxy never outlives the bus
  // it serves.
  std::unique_ptr<SessionBus> bus_;
  std::unique_ptr<BusProxy> proxy_;
  std::optional<std::string> saved_;
};

TEST_F(DesktopBusProxyTest, TheShellExtensionAnswersThroughTheProxy) {
  auto extension = fake(kDesktopName, shellState);
  ASSERT_TRUE(extension);
  if (!behindProxy({"--talk=org.tunelark.Desktop"})) GTEST_SKIP() << "no xdg-dbus-proxy";
  std::string why;
  auto shell = ShellBus::open(why);
  ASSERT_TRUE(shell) << why << proxy_->log();
  EXPECT_TRUE(shell->hasOwner(kDesktopName, 1s));
  ShellState state;
  ASSERT_EQ(shell->state(1s, state), Answer::state) << proxy_->log();
  expectTheState(state);

  // Its Changed signal comes through as well, with the state it carries (the current
  // extension's) or without one (an older extension's, which leaves the state to be asked).
  ASSERT_TRUE(shell->listen());
  // Nothing is pending yet, so a true from process() below comes from the signal sent there.
  EXPECT_FALSE(shell->process());
  // The bare signal comes second on purpose: it shows that the state carried by the first one is
  // not kept.
  for (const bool carrying : {true, false}) {
    SCOPED_TRACE(carrying ? "a Changed with the state" : "a bare Changed");
    extension->run([carrying](DBusConnection* c) {
      DBusMessage* signal = dbus_message_new_signal(kDesktopPath, kDesktopInterface, "Changed");
      if (carrying) appendState(signal);
      dbus_connection_send(c, signal, nullptr);
      // dbus_connection_send holds its own reference while the message is queued, so this one can
      // go at once.
      dbus_message_unref(signal);
    });
    bool seen = false;
    for (const auto deadline = Clock::now() + 2s; !seen && Clock::now() < deadline;) {
      // The result is not needed: process() runs after a timeout too, and the loop ends at its
      // first true or after about 2 s.
      readable(shell->fd(), 100ms);
      seen = shell->process();
    }
    EXPECT_TRUE(seen);
    EXPECT_FALSE(shell->broken());
    if (carrying) {
      ASSERT_TRUE(shell->carried());
      expectTheState(*shell->carried());
    } else {
      EXPECT_FALSE(shell->carried());
    }
  }
}

TEST_F(DesktopBusProxyTest, AWithheldExtensionIsAbsentAtOnce) {
  auto extension = fake(kDesktopName, shellState);
  ASSERT_TRUE(extension);
  // The proxy runs with a policy that grants some other name, so the extension is on the bus but
  // hidden from the client.
  if (!behindProxy({"--talk=org.kde.KWin"})) GTEST_SKIP() << "no xdg-dbus-proxy";
  std::string why;
  auto shell = ShellBus::open(why);
  ASSERT_TRUE(shell) << why;
  EXPECT_FALSE(shell->hasOwner(kDesktopName, 1s));
  ShellState state;
  const auto start = Clock::now();
  // The limit is longer than the 1 s allowed below: a call that waited it out would take 1.5 s and
  // fail the test.
  EXPECT_EQ(shell->state(1500ms, state), Answer::absent);
  EXPECT_LT(Clock::now() - start, 1s) << "a refusal, not a wait for the limit";
  // The fake saw no call, so the answer came from the proxy's refusal and not from the extension.
  EXPECT_TRUE(extension->calls().empty());
}

TEST_F(DesktopBusProxyTest, KWinRunsTheScriptAndItsReportsComeBackThroughTheProxy) {
  auto kwin = fake("org.kde.KWin", kwinScripting);
  ASSERT_TRUE(kwin);
  if (!behindProxy({"--talk=org.kde.KWin"})) GTEST_SKIP() << "no xdg-dbus-proxy";
  auto helper = KWinBus::open();
  ASSERT_TRUE(helper) << proxy_->log();
  ASSERT_TRUE(helper->findScripting(1s)) << proxy_->log();
  ASSERT_TRUE(helper->runScript("/run/user/script.js", "tunelark-helper-7", 1s)) << proxy_->log();
  // The unload comes before the load although this fake has loaded nothing yet.
  EXPECT_EQ(kwin->calls(),
            (std::vector<std::string>{"Introspect", "unloadScript", "loadScript", "run"}));

  // KWin calls the helper back by its unique name, which the proxy lets through.
  const std::string helperName = helper->uniqueName();
  ASSERT_FALSE(helperName.empty());
  const std::string report = R"({"active":null,"outputs":{}})";
  kwin->run([&](DBusConnection* c) {
    DBusMessage* call = dbus_message_new_method_call(helperName.c_str(), "/org/tunelark/KWinReport",
                                                     "org.tunelark.KWinReport1", "Report");
    const char* text = report.c_str();
    // libdbus takes the address of a char pointer for a string, which is why `text` exists beside
    // `report`.
    dbus_message_append_args(call, DBUS_TYPE_STRING, &text, DBUS_TYPE_INVALID);
    dbus_connection_send(c, call, nullptr);
    dbus_message_unref(call);
  });
  bool arrived = false;
  for (const auto deadline = Clock::now() + 2s; !arrived && Clock::now() < deadline;) {
    arrived = helper->wait(100ms);
  }
  ASSERT_TRUE(arrived);
  EXPECT_EQ(helper->lastReport(), report);

  helper->unloadScript("tunelark-helper-7");
  // The request may reach the fake after unloadScript() has returned. Four calls were counted
  // above, so the fifth is this one; without the wait, back() could still be "run".
  for (const auto deadline = Clock::now() + 2s;
       kwin->calls().size() < 5 && Clock::now() < deadline;) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(kwin->calls().back(), "unloadScript");
  EXPECT_FALSE(helper->broken());
}

}  // namespace
}  // namespace tunelark::test
