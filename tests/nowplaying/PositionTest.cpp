// Position requests against the adapter's last report.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>

#include "FakeAdapter.hpp"

namespace tunelark::test {
namespace {

// Uses the system clock, not the steady one, because the result is compared with
// timestampEpochMicros, which counts from the epoch. A double still holds present-day microseconds
// to less than one unit.
double nowMicros() {
  return std::chrono::duration<double, std::micro>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// One adapter report, the player asked for, and the position expected in microseconds.
struct PositionCase {
  const char* name;
  std::string payload;  // "STAMP" is replaced by the time 1 s ago, in microseconds
  std::string player;
  // Expected micros as a range: the clock moves while the request runs. Both empty for
  // an empty answer. `perSecond` is the position's advance per second since STAMP.
  bool empty = false;
  // Position at STAMP, after truncation and the bounds by zero and duration.
  double base = 0;
  // In microseconds per second, so normal speed is 1e6 and double speed 2e6. Zero means the
  // position must not move.
  double perSecond = 0;
};

class PositionRequest : public ::testing::TestWithParam<PositionCase> {};

// Feeds one line straight into take(), without starting an adapter, so the clock is the one thing
// that changes between the report and the request.
TEST_P(PositionRequest, CarriesTheReportForward) {
  const auto& c = GetParam();
  NowPlayingSetting setting;
  std::string payload = c.payload;
  // One second back, so a playing track has advanced by about 1,000,000 microseconds when the
  // request comes.
  const double stamp = nowMicros() - 1e6;
  if (const auto at = payload.find("STAMP"); at != std::string::npos) {
    // Replaces the five characters of "STAMP" by a whole number, dropping the fraction of a
    // microsecond.
    payload.replace(at, 5, std::to_string(static_cast<long long>(stamp)));
  }
  setting.nowPlaying->take(dataLine(payload));
  // This reading and the one after the request enclose the moment at which position() reads the
  // clock itself.
  const double before = nowMicros();
  const auto answer = setting.nowPlaying->position(c.player);
  const double after = nowMicros();
  if (c.empty) {
    EXPECT_EQ(answer.track, "");
    EXPECT_EQ(answer.micros, "");
    return;
  }
  ASSERT_FALSE(answer.micros.empty());
  const double micros = std::stod(answer.micros);
  // Repeats the truncation made for the payload, so the range is counted from the number that was
  // really sent.
  const auto stampAsSent = static_cast<double>(static_cast<long long>(stamp));
  // At rate one with base 70, a reading 1,000,050 microseconds after the stamp gives 70 +
  // 1,000,050 = 1,000,120 as the lower bound.
  const double low = c.base + c.perSecond * (before - stampAsSent) / 1e6;
  const double high = c.base + c.perSecond * (after - stampAsSent) / 1e6;
  // The answer is in whole microseconds, hence the rounding outwards. When perSecond is 0 both
  // bounds equal the base and the answer must match it exactly.
  EXPECT_GE(micros, std::floor(low)) << answer.micros;
  EXPECT_LE(micros, std::ceil(high)) << answer.micros;
}

// Bounds apply after the advance: in PlayingBeyondDuration 70 plus about 1,000,000 is held at
// 5000. A duration of 100.5 bounds to 100, while zero or a negative duration sets no bound. A
// report without a bundleIdentifier belongs to "player". In HugeElapsedIsHeld the expected number
// and the parsed answer round to the same double, 2^63, so the comparison still holds.
INSTANTIATE_TEST_SUITE_P(
    Reports, PositionRequest,
    ::testing::Values(
        PositionCase{"AnotherPlayer", R"({"bundleIdentifier":"a","elapsedTimeMicros":5})", "b",
                     true},
        PositionCase{"DefaultPlayerMatches", R"({"elapsedTimeMicros":5})", "player", false, 5},
        PositionCase{"SanitisedPlayerMatches",
                     R"({"bundleIdentifier":" a\t","elapsedTimeMicros":5})", "a", false, 5},
        PositionCase{"NoElapsedTime", R"({"playing":true})", "player", true},
        PositionCase{"ElapsedTimeAsText", R"({"elapsedTimeMicros":"5"})", "player", true},
        PositionCase{"PausedTruncated", R"({"elapsedTimeMicros":7.9,"durationMicros":100})",
                     "player", false, 7},
        PositionCase{"PausedBoundedByDuration",
                     R"({"elapsedTimeMicros":700,"durationMicros":100.5,"playing":false})",
                     "player", false, 100},
        PositionCase{"PlayingWithoutStamp", R"({"elapsedTimeMicros":70,"playing":true})", "player",
                     false, 70},
        PositionCase{"PlayingWithZeroStamp",
                     R"({"elapsedTimeMicros":70,"playing":true,"timestampEpochMicros":0})",
                     "player", false, 70},
        PositionCase{"PlayingWithNegativeStamp",
                     R"({"elapsedTimeMicros":70,"playing":true,"timestampEpochMicros":-5})",
                     "player", false, 70},
        PositionCase{"PlayingAsTextDoesNotAdvance",
                     R"({"elapsedTimeMicros":70,"playing":"true","timestampEpochMicros":STAMP})",
                     "player", false, 70},
        PositionCase{"PlayingAtRateOne",
                     R"({"elapsedTimeMicros":70,"playing":true,"timestampEpochMicros":STAMP})",
                     "player", false, 70, 1e6},
        PositionCase{"RateZeroCountsAsOne",
                     R"({"elapsedTimeMicros":70,"playing":true,"playbackRate":0,)"
                     R"("timestampEpochMicros":STAMP})",
                     "player", false, 70, 1e6},
        PositionCase{"RateTwo",
                     R"({"elapsedTimeMicros":70,"playing":true,"playbackRate":2,)"
                     R"("timestampEpochMicros":STAMP})",
                     "player", false, 70, 2e6},
        PositionCase{"StampInTheFutureAddsNothing",
                     R"({"elapsedTimeMicros":70,"playing":true,)"
                     R"("timestampEpochMicros":99999999999999999})",
                     "player", false, 70},
        PositionCase{"PlayingBeyondDuration",
                     R"({"elapsedTimeMicros":70,"playing":true,"durationMicros":5000,)"
                     R"("timestampEpochMicros":STAMP})",
                     "player", false, 5000},
        PositionCase{"ZeroDurationSetsNoBound", R"({"elapsedTimeMicros":700,"durationMicros":0})",
                     "player", false, 700},
        PositionCase{"NegativeDurationSetsNoBound",
                     R"({"elapsedTimeMicros":700,"durationMicros":-1})", "player", false, 700},
        PositionCase{"NegativeElapsedGivesZero", R"({"elapsedTimeMicros":-40})", "player", false,
                     0},
        PositionCase{"HugeElapsedIsHeld", R"({"elapsedTimeMicros":1e300})", "player", false,
                     9223372036854775807.0}),
    [](const auto& info) { return info.param.name; });

// The two parts of an answer have different sources: micros follows the current state, whereas
// track stays with the last record sent. A report without a title therefore moves the position and
// leaves the track alone.
TEST(Position, TrackComesFromTheLastRecordSent) {
  NowPlayingSetting setting;
  auto& np = *setting.nowPlaying;
  np.take(dataLine(R"({"elapsedTimeMicros":5})"));
  EXPECT_EQ(np.position("player").track, "");  // no record sent yet
  EXPECT_EQ(np.position("player").micros, "5");
  np.take(dataLine(R"({"title":"A","elapsedTimeMicros":5})"));
  const auto sent = setting.waitForRecords("N", 1);
  ASSERT_EQ(sent.size(), 1u);
  // Index 7 is the record's last field, so a client can match the answer to the record it
  // received.
  EXPECT_EQ(np.position("player").track, sent[0][7]);
  // The state no longer gives a record: the track still names the song last sent.
  np.take(dataLine(R"({"elapsedTimeMicros":9})"));
  EXPECT_EQ(np.position("player").track, sent[0][7]);
  EXPECT_EQ(np.position("player").micros, "9");
}

}  // namespace
}  // namespace tunelark::test
