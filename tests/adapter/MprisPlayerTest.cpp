/*
 * Feeds MPRIS property maps to a player's `apply` and checks the payload that `payloadOf` builds
 * from the state left behind. Small builders make the Variants that would otherwise come from the
 * bus. `apply` updates the player and tells which groups of properties changed. The payload then
 * depends on that state, on two switches for microseconds and artwork, and on the image passed in.
 */
#include <gtest/gtest.h>

#include "adapter/core/MprisPlayer.hpp"

namespace tunelark::adapter {
namespace {

// Sets `kind` together with the field that belongs to it, as the builders below do; the kind tells
// which field holds the value.
Variant text(std::string s) {
  Variant v;
  v.kind = Variant::Kind::kText;
  v.text = std::move(s);
  return v;
}
Variant texts(std::vector<std::string> list) {
  Variant v;
  v.kind = Variant::Kind::kTextList;
  v.texts = std::move(list);
  return v;
}
Variant integer(std::int64_t n) {
  Variant v;
  v.kind = Variant::Kind::kInt;
  v.integer = n;
  return v;
}
// MPRIS defines mpris:length as a signed 64-bit number; this builder is for players that send it
// unsigned.
Variant unsignedInteger(std::uint64_t n) {
  Variant v;
  v.kind = Variant::Kind::kUnsigned;
  v.unsignedInteger = n;
  return v;
}
Variant real(double d) {
  Variant v;
  v.kind = Variant::Kind::kDouble;
  v.real = d;
  return v;
}
Variant map(VariantMap entries) {
  Variant v;
  v.kind = Variant::Kind::kMap;
  v.entries = std::move(entries);
  return v;
}

class MprisPlayerTest : public ::testing::Test {
 protected:
  // The payload's bundleIdentifier is this name without "org.mpris.MediaPlayer2."; the instance
  // suffix stays, giving "mpv.instance42".
  MprisPlayerTest() { player_.busName = "org.mpris.MediaPlayer2.mpv.instance42"; }
  MprisPlayer player_;
};

TEST_F(MprisPlayerTest, AllPropertiesMakeTheWholePayload) {
  const auto changes =
      player_.apply({{"PlaybackStatus", text("Playing")},
                     {"Rate", real(1.25)},
                     {"Position", integer(12'500'000)},
                     {"Metadata", map({{"xesam:title", text("Song")},
                                       {"xesam:artist", texts({"A", "B"})},
                                       {"xesam:album", text("Album")},
                                       {"mpris:length", integer(225'000'000)},
                                       {"mpris:artUrl", text("file:///x.png")}})}});
  EXPECT_TRUE(changes.status && changes.rate && changes.track && changes.any);
  // `apply` is given no time, so the test sets the stamp itself. A consumer needs it to work out
  // how far a playing song has moved since Position was taken.
  player_.positionStampMicros = 1'700'000'000'000'000;
  const Artwork art{"iVBO", "image/png"};
  const Payload expected{{"bundleIdentifier", std::string("mpv.instance42")},
                         {"title", std::string("Song")},
                         {"artist", std::string("A, B")},
                         {"album", std::string("Album")},
                         {"playing", true},
                         {"playbackRate", 1.25},
                         {"durationMicros", std::int64_t{225'000'000}},
                         {"elapsedTimeMicros", std::int64_t{12'500'000}},
                         {"timestampEpochMicros", std::int64_t{1'700'000'000'000'000}},
                         {"artworkData", std::string("iVBO")},
                         {"artworkMimeType", std::string("image/png")}};
  EXPECT_EQ(payloadOf(player_, {true, true}, art), expected);
}

TEST_F(MprisPlayerTest, WithoutMicrosTimesAreSecondsAndWithoutArtworkNoImage) {
  // With microseconds off, times are divided by a million: the length 3'000'000 gives 3.0, the
  // position 1'500'000 gives 1.5 and the stamp 2'000'000 gives 2.0.
  player_.apply({{"PlaybackStatus", text("Paused")},
                 {"Position", integer(1'500'000)},
                 {"Metadata", map({{"mpris:length", unsignedInteger(3'000'000)}})}});
  player_.positionStampMicros = 2'000'000;
  // An image is passed although artwork is switched off, so its absence below comes from the
  // switch and not from a lack of data.
  const Payload p = payloadOf(player_, {false, false}, Artwork{"x", "image/png"});
  EXPECT_EQ(p.at("duration"), Value(3.0));
  EXPECT_EQ(p.at("elapsedTime"), Value(1.5));
  EXPECT_EQ(p.at("timestamp"), Value(2.0));
  EXPECT_EQ(p.at("playing"), Value(false));
  // A count in the payload is 0 or 1, so a sum of 0 means that none of the three keys is there.
  EXPECT_EQ(p.count("durationMicros") + p.count("artworkData") + p.count("title"), 0u);
}

TEST_F(MprisPlayerTest, NewMetadataReplacesTheOldTrackEntirely) {
  player_.apply({{"Metadata", map({{"xesam:title", text("One")},
                                   {"xesam:album", text("Old")},
                                   {"mpris:length", integer(5)}})}});
  // The new map has neither album nor length. Merging it key by key would leave "Old" and the
  // length 5 attached to the song "Two".
  const auto changes = player_.apply({{"Metadata", map({{"xesam:title", text("Two")}})}});
  EXPECT_TRUE(changes.track);
  EXPECT_FALSE(changes.status);
  const Payload p = payloadOf(player_, {true, true}, std::nullopt);
  EXPECT_EQ(p.at("title"), Value(std::string("Two")));
  EXPECT_EQ(p.count("album") + p.count("durationMicros"), 0u);
}

// The artist and length as a player sends them, and what the payload should hold; nullopt means
// that the key must be missing. `name` becomes part of the test's name, so it must be unique and
// made of letters, digits or underscores.
struct Odd {
  std::string name;
  Variant artist;
  Variant length;
  std::optional<std::string> artistText;
  std::optional<std::int64_t> durationMicros;
};

class OddMetadataTest : public ::testing::TestWithParam<Odd> {};

// Players differ in the types they send; a value of a type that makes no sense is left out.
TEST_P(OddMetadataTest, IsReadAsFarAsItMakesSense) {
  MprisPlayer player;
  player.busName = "org.mpris.MediaPlayer2.x";
  player.apply({{"Metadata",
                 map({{"xesam:artist", GetParam().artist}, {"mpris:length", GetParam().length}})}});
  const Payload p = payloadOf(player, {true, true}, std::nullopt);
  if (GetParam().artistText) {
    EXPECT_EQ(p.at("artist"), Value(*GetParam().artistText));
  } else {
    EXPECT_EQ(p.count("artist"), 0u);
  }
  if (GetParam().durationMicros) {
    EXPECT_EQ(p.at("durationMicros"), Value(*GetParam().durationMicros));
  } else {
    EXPECT_EQ(p.count("durationMicros"), 0u);
  }
}

// An empty artist list leaves the key out instead of giving an empty text. The length 9.9 is cut
// to 9, not rounded to 10. The last row sends 2^64 - 1, which does not fit a signed 64-bit number:
// the length is left out, where a plain cast would give -1.
INSTANTIATE_TEST_SUITE_P(
    Cases, OddMetadataTest,
    ::testing::Values(Odd{"standard", texts({"A"}), integer(7), "A", 7},
                      Odd{"artistAsOneText", text("Solo"), unsignedInteger(8), "Solo", 8},
                      Odd{"noArtists", texts({}), real(9.9), std::nullopt, 9},
                      Odd{"artistOfWrongType", integer(3), text("long"), std::nullopt,
                          std::nullopt},
                      Odd{"lengthTooLarge", texts({"A", "B", "C"}),
                          unsignedInteger(~std::uint64_t{0}), "A, B, C", std::nullopt}),
    [](const auto& info) { return info.param.name; });

TEST_F(MprisPlayerTest, StatusAndRateChangesAreTold) {
  player_.apply({{"PlaybackStatus", text("Playing")}});
  EXPECT_TRUE(player_.playing());
  // The same status again is no change. Neither is a rate of 1.0 on a player that has sent no rate
  // yet, so 1.0 is what a new player starts with.
  auto changes = player_.apply({{"PlaybackStatus", text("Playing")}, {"Rate", real(1.0)}});
  EXPECT_FALSE(changes.status);
  EXPECT_FALSE(changes.rate);
  changes = player_.apply({{"PlaybackStatus", text("Paused")}, {"Rate", real(2.0)}});
  EXPECT_TRUE(changes.status);
  EXPECT_TRUE(changes.rate);
  EXPECT_FALSE(player_.playing());
}

}  // namespace
}  // namespace tunelark::adapter
