/*
 * Checks which of a set of owned bus names stands for the player: the first without an instance
 * suffix, else the first of all, else an empty text.
 */
#include <gtest/gtest.h>

#include "adapter/core/PlayerName.hpp"

namespace tunelark::adapter {
namespace {

struct Names {
  // The set sorts its names, so the order written in a row is lost and "first" means first by
  // name: "a.instance1" comes before "a.instance2".
  std::set<std::string> owned;
  std::string expected;
};

TEST(PlayerNameTest, ThePlainNameWinsWhateverTheOrder) {
  const std::string p = "org.mpris.MediaPlayer2.";
  for (const Names& c : {
           Names{{p + "mpv", p + "mpv.instance4242"}, p + "mpv"},
           Names{{p + "mpv.instance4242", p + "mpv"}, p + "mpv"},
           Names{{p + "vlc.instance77"}, p + "vlc.instance77"},
           Names{{p + "a.instance1", p + "a.instance2"}, p + "a.instance1"},
           Names{{p + "zeta", p + "alpha.instance9"}, p + "zeta"},
           Names{{p + "one", p + "two"}, p + "one"},
           // Only a last element that says "instance" and more is a suffix.
           Names{{p + "instance5", p + "x.instance5"}, p + "instance5"},
           Names{{p + "x.instance", p + "x.instance5"}, p + "x.instance"},
           Names{{p + "x.instances.y", p + "x.instance5"}, p + "x.instances.y"},
           Names{{}, ""},
       }) {
    EXPECT_EQ(playerName(c.owned), c.expected) << testing::PrintToString(c.owned);
  }
}

}  // namespace
}  // namespace tunelark::adapter
