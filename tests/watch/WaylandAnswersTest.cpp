// The rules that turn a wlroots compositor's toplevels and outputs into the desktop's
// answers: owners, the window list and the displays.
#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/desktop/wayland/Answers.hpp"

namespace tunelark {
namespace {

using namespace platform;
using namespace platform::wayland;

// Leaves `minimized` at its default, as the tests that need it set the field on the returned
// value. With the defaults, a toplevel is neither active nor full screen and has entered no
// output.
Toplevel top(std::string appId, std::string title, bool activated = false, bool full = false,
             std::vector<std::uint32_t> outputs = {}) {
  Toplevel t;
  t.appId = std::move(appId);
  t.title = std::move(title);
  t.activated = activated;
  t.fullScreen = full;
  t.outputs = std::move(outputs);
  return t;
}

// Marked as placed, the last field. With the default size, neighbours at x = 1280 or y = 720 touch
// without overlapping.
Output output(std::uint32_t id, int x, int y, int width = 1280, int height = 720) {
  return Output{id, "OUT-" + std::to_string(id), x, y, width, height, true};
}

// `name` becomes part of the test's name, so it has to be unique and made of letters, digits and
// underscores. An empty `pid` means that the owner has to stay undecided.
struct OwnerCase {
  const char* name;
  Toplevel toplevel;
  Owners owners;
  std::optional<std::int32_t> pid;
};

class OwnerTest : public testing::TestWithParam<OwnerCase> {};

TEST_P(OwnerTest, Owner) {
  EXPECT_EQ(ownerOf(GetParam().toplevel, GetParam().owners), GetParam().pid);
}

// The cases fix an order of rules. A listed window must match in both app id and title, so pid 10
// with title "two" is passed over for 11. Several matches are settled only by an activated
// toplevel and a focused entry. Without a match, the watched pid (42 here) is taken if its name
// equals the whole app id, whatever the case of the letters.
INSTANTIATE_TEST_SUITE_P(
    Cases, OwnerTest,
    testing::Values(
        OwnerCase{"by_app_id_and_title", top("foot", "one"),
                  Owners{{{10, "foot", "two", false}, {11, "foot", "one", false}}, 0, ""}, 11},
        OwnerCase{"two_alike_with_other_pids", top("foot", "sh"),
                  Owners{{{10, "foot", "sh", false}, {11, "foot", "sh", false}}, 0, ""},
                  std::nullopt},
        OwnerCase{"two_alike_activated_takes_focused", top("foot", "sh", true),
                  Owners{{{10, "foot", "sh", false}, {11, "foot", "sh", true}}, 0, ""}, 11},
        OwnerCase{"focus_elsewhere_does_not_count", top("foot", "sh", true),
                  Owners{{{10, "XTerm", "xterm", true}}, 0, ""}, std::nullopt},
        OwnerCase{"watched_by_name_ignoring_case", top("Foot", "sh"), Owners{{}, 42, "foot"}, 42},
        OwnerCase{"watched_name_must_match_whole", top("foo", "sh"), Owners{{}, 42, "foot"},
                  std::nullopt},
        OwnerCase{"ipc_owner_before_name", top("foot", "sh"),
                  Owners{{{10, "foot", "sh", false}}, 42, "foot"}, 10},
        OwnerCase{"empty_app_id_never_by_name", top("", "sh"), Owners{{}, 42, ""}, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// The active b comes first, with one entry for each output it entered, then c and a, the reverse
// of their order in the input. That makes 2 + 1 + 1 = 4 entries.
TEST(WaylandWindowsTest, FullScreenFillsEachOutputItEnteredActiveFirst) {
  // The output at the origin is deliberately not the first in the list, so taking the first one as
  // main would shift all the bounds below.
  const std::vector<Output> outputs{output(1, 1280, 0), output(2, 0, 0), output(3, 0, 720)};
  const std::vector<Toplevel> toplevels{
      top("a", "a", false, true, {3}),
      top("b", "b", true, true, {1, 2}),
      top("c", "c", false, false, {2}),
  };
  const Owners owners{{{7, "a", "a", false}, {8, "b", "b", true}}, 0, ""};
  const auto windows = windowsOf(toplevels, outputs, owners);
  ASSERT_EQ(windows.size(), 4u);
  // Main display is the one at 0,0 (id 2), so nothing moves.
  EXPECT_EQ(windows[0].bounds, (Rect{1280, 0, 1280, 720}));
  EXPECT_EQ(windows[1].bounds, (Rect{0, 0, 1280, 720}));
  EXPECT_EQ(windows[0].ownerPid, 8);
  EXPECT_EQ(windows[2].ownerPid, std::nullopt);  // c: unknown, not active
  // c entered output 2 but is not full screen, so its bounds stay empty instead of being taken
  // from the output.
  EXPECT_EQ(windows[2].bounds, std::nullopt);
  EXPECT_EQ(windows[3].bounds, (Rect{0, 720, 1280, 720}));
  EXPECT_EQ(windows[3].ownerPid, 7);
  for (const auto& w : windows) EXPECT_EQ(w.layer, kLayerNormal);
}

// With no owners known there is no real pid to give. Both functions must then settle on the same
// substitute id, or the window could not be matched to the application in front.
TEST(WaylandWindowsTest, ActiveWithUnknownOwnerCarriesTheFrontId) {
  const std::vector<Toplevel> toplevels{top("x", "x", true, true, {1})};
  const auto windows = windowsOf(toplevels, {output(1, 0, 0)}, Owners{});
  const auto front = frontOf(toplevels, Owners{});
  ASSERT_TRUE(front);
  ASSERT_EQ(windows.size(), 1u);
  EXPECT_EQ(windows[0].ownerPid, front->processIdentifier);
  EXPECT_EQ(front->identifier, "x");
}

TEST(WaylandWindowsTest, MinimizedIsNotOnScreen) {
  // Full screen on a known output, so it would be listed if it were not for the minimized flag.
  auto hidden = top("x", "x", false, true, {1});
  hidden.minimized = true;
  EXPECT_TRUE(windowsOf({hidden}, {output(1, 0, 0)}, Owners{}).empty());
}

TEST(WaylandWindowsTest, NoActivatedToplevelNoFront) {
  EXPECT_FALSE(frontOf({top("x", "x")}, Owners{}));
}

TEST(WaylandDisplaysTest, MainAtOriginElseFirstAndRoom) {
  // Room for two of three: the third output is dropped without an error, the order of the input is
  // kept, and the main display need not come first.
  auto list = displaysOf({output(1, -1280, 0), output(2, 0, 0), output(3, 1280, 0, 1920, 1080)}, 2);
  ASSERT_EQ(list.status, 0);
  ASSERT_EQ(list.displays.size(), 2u);
  EXPECT_EQ(list.displays[0], (DisplayInfo{1, Rect{-1280, 0, 1280, 720}, false}));
  EXPECT_EQ(list.displays[1], (DisplayInfo{2, Rect{0, 0, 1280, 720}, true}));

  // No output is at 0,0, so the first becomes the main one and its position is subtracted from
  // all: 1380 - 100 = 1280 and 50 - 50 = 0 for output 5.
  list = displaysOf({output(4, 100, 50), output(5, 1380, 50)}, kMaxDisplays);
  ASSERT_EQ(list.displays.size(), 2u);
  EXPECT_EQ(list.displays[0], (DisplayInfo{4, Rect{0, 0, 1280, 720}, true}));
  EXPECT_EQ(list.displays[1], (DisplayInfo{5, Rect{1280, 0, 1280, 720}, false}));

  // Its position and size look valid, so only the cleared flag can keep it out of the list.
  auto unplaced = output(6, 0, 0);
  unplaced.placed = false;
  EXPECT_TRUE(displaysOf({unplaced}, kMaxDisplays).displays.empty());
}

TEST(WaylandOwnersTest, ExecutableNameOfThisProcess) {
  // This is the test program's own file name and must follow a rename of it. At 21 characters it
  // is also longer than the 15 that Linux keeps as a process's short name, so a cut name would
  // fail here.
  EXPECT_EQ(executableName(getpid()), "wayland_answers_tests");
  EXPECT_EQ(executableName(0), "");
}

}  // namespace
}  // namespace tunelark
