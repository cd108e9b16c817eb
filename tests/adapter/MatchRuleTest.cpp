/*
 * Parses D-Bus match rules from text and tries them on signal headers built by hand, without a
 * bus. One test pairs rules with headers and expects a match only when each key of the rule holds;
 * the other feeds texts that the parser must refuse.
 */
#include <gtest/gtest.h>

#include "adapter/bus/MatchRule.hpp"

namespace tunelark::adapter::bus {
namespace {

const std::string kOwnerRule =
    "type='signal',sender='org.freedesktop.DBus',interface='org.freedesktop.DBus',"
    "member='NameOwnerChanged',arg0namespace='org.mpris.MediaPlayer2'";

// `name` becomes arg0, the bus name that changed owner; nullopt gives a header without arg0.
SignalHeader ownerChanged(std::optional<std::string_view> name) {
  return {"org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
          "NameOwnerChanged", name};
}

struct Case {
  std::string rule;
  SignalHeader header;
  bool expected;
};

TEST(MatchRuleTest, EveryKeyOfTheRuleMustHold) {
  const std::string properties =
      "type='signal',interface='org.freedesktop.DBus.Properties',member='PropertiesChanged',"
      "path='/org/mpris/MediaPlayer2',arg0='org.mpris.MediaPlayer2.Player'";
  const SignalHeader changed{":1.7", "/org/mpris/MediaPlayer2", "org.freedesktop.DBus.Properties",
                             "PropertiesChanged", "org.mpris.MediaPlayer2.Player"};
  SignalHeader otherPath = changed;
  otherPath.path = "/org/mpris/MediaPlayer2/Other";
  SignalHeader otherInterface = changed;
  // The interface field stays as it is: the first argument of PropertiesChanged names the
  // interface whose properties changed, so arg0 is what tells them apart.
  otherInterface.arg0 = "org.mpris.MediaPlayer2";
  SignalHeader seeked = changed;
  // The path of `changed` is kept, so the Seeked rule below can match while the properties rule
  // fails on interface, member and arg0.
  seeked.interface = "org.mpris.MediaPlayer2.Player";
  seeked.member = "Seeked";
  seeked.arg0 = std::nullopt;
  for (const Case& c : {
           Case{kOwnerRule, ownerChanged("org.mpris.MediaPlayer2.mpv"), true},
           Case{kOwnerRule, ownerChanged("org.mpris.MediaPlayer2"), true},
           Case{kOwnerRule, ownerChanged("org.mpris.MediaPlayer2.a.instance1"), true},
           // A longer first element is outside the namespace.
           Case{kOwnerRule, ownerChanged("org.mpris.MediaPlayer2x"), false},
           Case{kOwnerRule, ownerChanged("org.kde.KWin"), false},
           Case{kOwnerRule, ownerChanged(std::nullopt), false},
           Case{kOwnerRule, changed, false},
           Case{properties, changed, true},
           Case{properties, otherPath, false},
           Case{properties, otherInterface, false},
           Case{properties, seeked, false},
           Case{"type='signal',interface='org.mpris.MediaPlayer2.Player',member='Seeked',"
                "path='/org/mpris/MediaPlayer2'",
                seeked, true},
           Case{"type='signal'", seeked, true},
       }) {
    const auto rule = MatchRule::parse(c.rule);
    // An unreadable rule must end the test here, since the next line dereferences it.
    ASSERT_TRUE(rule) << c.rule;
    EXPECT_EQ(rule->matches(c.header), c.expected)
        << c.rule << " / " << c.header.member << " " << c.header.arg0.value_or("(none)");
  }
}

// The whole rule is refused rather than the unread part dropped: a rule with one key less would
// match more signals than were asked for.
TEST(MatchRuleTest, ARuleItCannotReadIsRefused) {
  for (const std::string rule : {
           "type='method_call',member='Ping'",  // only signals are subscribed
           "interface='a.b'",                   // nor rules without a type
           "type='signal',arg1='x'",            // a key it does not test
           "type='signal',member='Open",        // an unclosed value
           "type='signal' member='x'",          // no comma between pairs
           "type=signal",
       }) {
    EXPECT_FALSE(MatchRule::parse(rule)) << rule;
  }
}

}  // namespace
}  // namespace tunelark::adapter::bus
