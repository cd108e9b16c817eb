// Position requests of NowPlaying.
#include <chrono>

#include "nowplaying/NowPlaying.hpp"
#include "nowplaying/Numbers.hpp"

namespace tunelark {

namespace {

// An absent key and a value that is no number both come out as nothing, so one check covers both.
std::optional<double> numberOf(const platform::JsonValue* value) {
  if (value == nullptr) return std::nullopt;
  return value->number();
}

}  // namespace

Position NowPlaying::position(std::string_view player) {
  const std::lock_guard hold(lock_);
  // The comparison uses the cleaned name that leads each record, not the raw bundleIdentifier.
  if (currentPlayer() != player) return {};
  const auto reported = numberOf(value("elapsedTimeMicros"));
  if (!reported) return {};
  double elapsed = *reported;
  Position answer;
  answer.track = lastTrack_;

  const auto* playing = value("playing");
  const auto stamp = numberOf(value("timestampEpochMicros"));
  // With 10000000 reported two seconds ago at rate 1.5, the answer is 13000000. A rate of zero or
  // below counts as 1, and a stamp in the future adds nothing.
  if (playing != nullptr && playing->boolean().value_or(false) && stamp && *stamp > 0) {
    const double rate = numberOf(value("playbackRate")).value_or(1.0);
    const double now =
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    const double since = now * 1000000 - *stamp;
    elapsed += (rate > 0 ? rate : 1.0) * (since >= 0 ? since : 0);
  }
  double at = elapsed;
  if (const auto duration = numberOf(value("durationMicros")); duration && *duration > 0) {
    at = *duration < elapsed ? *duration : elapsed;
  }
  // Written as a negation so that NaN, which fails every comparison, also becomes 0.
  if (!(at >= 0)) at = 0;
  answer.micros = std::to_string(truncateToInt64(at));
  return answer;
}

}  // namespace tunelark
