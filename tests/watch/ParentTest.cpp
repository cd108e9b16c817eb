// How the parent's own application is recognised in front: by its process id, or inside a
// Flatpak sandbox by the sandbox's application id on every id a desktop gives.
#include <gtest/gtest.h>

#include "doubles/FakeDesktop.hpp"
#include "process/Process.hpp"
#include "watch/FrontWatch.hpp"
#include "watch/Parent.hpp"

namespace tunelark {
namespace {

using platform::FrontApplication;

// Two tables pin down the rules for comparing application ids and for deciding whether the front
// window belongs to the parent; the last test then runs the full-screen check over a fake desktop
// to see those rules applied. Id comparison is tried in both directions, since neither argument is
// special. The full-screen check takes only the desktop as argument, so the watched pid and
// sandbox id reach it through globals that a scoped helper sets and clears.
TEST(SameApplication, Table) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  };
  // Letter case is ignored and a single ".desktop" ending is dropped:
  // "org.example.Player.desktop.desktop" still ends in ".desktop" afterwards and differs. An empty
  // id matches nothing, not even another empty one, so two unknown applications never count as the
  // same.
  const Case cases[] = {
      {"org.example.Player", "org.example.Player", true},
      {"org.example.Player", "ORG.Example.player", true},
      {"org.example.Player.desktop", "org.example.Player", true},
      {"org.example.Player", "org.example.player.desktop", true},
      {"org.example.Player", "org.example.Player2", false},
      {"org.example.Player", "org.example", false},
      {"org.example.Player.desktop.desktop", "org.example.Player", false},
      {".desktop", "", false},
      {"", "", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sameApplication(c.a, c.b), c.same) << '"' << c.a << "\" \"" << c.b << '"';
    EXPECT_EQ(sameApplication(c.b, c.a), c.same) << '"' << c.b << "\" \"" << c.a << '"';
  }
}

TEST(IsParent, Table) {
  constexpr const char* kApp = "org.example.Player";
  struct Case {
    const char* name;
    FrontApplication front;
    std::int32_t pid;
    const char* sandbox;
    bool parent;
  };
  // Outside a sandbox the pid alone decides, so 43 fails against 42 despite the right id. Inside
  // one only the ids count: 1234 against 2 still matches through either id. A watched pid of 0
  // means no parent, and must be ruled out before comparing, or a front pid of 0 would match it.
  const Case cases[] = {
      {"PidOutsideSandbox", {42, "other"}, 42, "", true},
      {"OtherPidOutsideSandbox", {43, kApp}, 42, "", false},
      {"NoParentWatched", {42, kApp}, 0, kApp, false},
      {"NoParentWatchedOutside", {0, kApp}, 0, "", false},
      {"WindowClassInSandbox", {1234, "Org.Example.Player"}, 2, kApp, true},
      {"ApplicationIdInSandbox", {1234, "player", kApp + std::string(".desktop")}, 2, kApp, true},
      // A sandbox's own small pid, repeated by every sandbox, says nothing.
      {"SandboxPidAloneInSandbox", {2, "org.example.Other"}, 2, kApp, false},
      {"NoIdInSandbox", {2, std::nullopt}, 2, kApp, false},
      {"OtherAppInSandbox", {1234, "org.example.Other", "org.example.Other"}, 2, kApp, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isParent(c.front, c.pid, c.sandbox), c.parent) << c.name;
  }
}

// Sets the watched parent for one test and puts the defaults back.
class Parent {
 public:
  Parent(std::int32_t pid, std::string sandbox) {
    tunelark = pid;
    sandboxApplication = std::move(sandbox);
  }
  ~Parent() {
    // These are the defaults, not the earlier values, so two of these objects must not be nested.
    tunelark = 0;
    sandboxApplication.clear();
  }
};

TEST(IsParent, FullScreenInSandboxLeavesOutTheParentOnly) {
  Parent parent(2, "org.example.Player");
  test::FakeDesktop desktop;
  desktop.displays = {0, {test::FakeDesktop::display(1, {0, 0, 1280, 800}, true)}};
  // The window fills the 1280x800 display in both checks below; only the front application's id
  // changes, while its pid stays 2.
  desktop.windows = {{test::FakeDesktop::window(2, {0, 0, 1280, 800})}};
  desktop.front = FrontApplication{2, "org.example.Player"};
  EXPECT_EQ(fullScreen(desktop), "");
  desktop.front = FrontApplication{2, "org.example.Other"};
  // The literal is split after each separator because a hex escape takes in every hex digit that
  // follows: "\x1f1280" would be read as one oversized escape.
  EXPECT_EQ(fullScreen(desktop),
            "0\x1f"
            "0\x1f"
            "1280\x1f"
            "800");
}

}  // namespace
}  // namespace tunelark
