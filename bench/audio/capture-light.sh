#!/bin/sh
# What each capture costs in the counts that need neither perf nor valgrind, for a root or
# machine without them: wake-ups a second (voluntary context switches of all threads), the
# bytes it writes a second, and its peak resident memory, on a private PipeWire (see
# servers.sh) while a 1 kHz tone plays: the helper in PipeWire's protocol beside pw-record,
# then the helper through the PulseAudio protocol.
#
# usage: bench/audio/capture-light.sh [path/to/tunelark-helper] [seconds]
set -eu

helper=${1:-build/release/tunelark-helper}
seconds=${2:-8}
[ -x "$helper" ] || { echo "no executable at $helper (build it first)" >&2; exit 1; }
helper=$(realpath "$helper")

work=$(mktemp -d)
pids=
. "$(dirname "$0")/servers.sh"
trap cleanup EXIT INT TERM

start_pipewire
echo "$server_name, sink at $sink_rate Hz, a second over $seconds s:"
play_tone $((6 * (seconds + 4) + 30))
sleep 2
for slot in 5 6 7 8 1 3; do
  TUNELARK_SOUND_SERVER=$(capture_backend "$slot") $(capture_command "$slot") >"$work/out" \
    2>/dev/null &
  client=$!
  sleep 3
  w0=$(switches "$client") b0=$(stat -c %s "$work/out")
  sleep "$seconds"
  w1=$(switches "$client") b1=$(stat -c %s "$work/out")
  printf '  %-26s wake-ups %4d | bytes %7d | peak RSS %5.1f MiB\n' "$(capture_name "$slot")" \
    $(((w1 - w0) / seconds)) $(((b1 - b0) / seconds)) \
    "$(awk '/^VmHWM:/ { print $2 / 1024 }' /proc/"$client"/status)"
  kill "$client"
  wait "$client" 2>/dev/null || true
done
