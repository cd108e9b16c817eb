#!/bin/sh
# What capture costs in CPU time, side by side with parec doing the same job, on a private
# PulseAudio and on a private PipeWire (see servers.sh), while a 1 kHz tone plays.
#
# For each capture: the client's CPU and the sound server's (all their threads, from
# schedstat's nanoseconds), in milliseconds a second, over one-second windows after a
# warm-up; the client's wake-ups a second (voluntary context switches of all its
# threads) and its peak resident memory. The warm-up is 3 s: a PulseAudio null sink's
# monitor delivers its first data about 2 s after a stream connects, and until then the
# helper fills silence every 50 ms, as it must, while parec sleeps.
# On a shared machine one window of the server can cost 15 times the next with the same
# client and the same number of wake-ups: the captures take turns for a number of rounds,
# and each figure is given twice, as the median of all windows and as their lower quartile
# (the machine at its quietest). capture-counts.sh gives counts that do not swing.
#
# usage: bench/audio/capture-cpu.sh [path/to/tunelark-helper] [seconds] [pulse|pipewire|both]
#        [rounds]
#        (SINK_RATE=44100 in the environment puts the sink at 44100 Hz on both servers)
set -eu

helper=${1:-build/release/tunelark-helper}
seconds=${2:-8}
servers=${3:-both}
rounds=${4:-3}
warmup=3
[ -x "$helper" ] || { echo "no executable at $helper (build it first)" >&2; exit 1; }
helper=$(realpath "$helper")

work=$(mktemp -d)
pids=
. "$(dirname "$0")/servers.sh"
trap cleanup EXIT INT TERM

# cpu PID...: nanoseconds on a CPU of all their threads.
cpu() {
  for pid in "$@"; do cat /proc/"$pid"/task/*/schedstat 2>/dev/null; done | awk '{ ns += $1 } END { printf "%.0f", ns }'
}
clock() { date +%s%N; }

# threads PID: "tid name voluntary-switches" for each of its threads.
threads() {
  for task in /proc/"$1"/task/*; do
    printf '%s %s %s\n' "${task##*/}" "$(tr ' ' _ <"$task/comm")" \
      "$(awk '/^voluntary_ctxt_switches/ { print $2 }' "$task/status")"
  done 2>/dev/null
}

# measure SLOT: one capture to /dev/null; a line "client-ms/s server-ms/s" for each window
# into windows-SLOT, and "wake-ups/s peak-RSS-KiB" into whole-SLOT.
measure() {
  TUNELARK_SOUND_SERVER=$(capture_backend "$1") $(capture_command "$1") >/dev/null 2>"$work/err" &
  client=$!
  sleep "$warmup"
  w0=$(switches "$client")
  threads "$client" >"$work/threads0"
  start=$(clock)
  window=0
  while [ $window -lt "$seconds" ]; do
    window=$((window + 1))
    t0=$(clock) c0=$(cpu "$client") s0=$(cpu $server_pids)
    sleep 1
    t1=$(clock) c1=$(cpu "$client") s1=$(cpu $server_pids)
    awk -v t="$((t1 - t0))" -v c="$((c1 - c0))" -v s="$((s1 - s0))" \
      'BEGIN { printf "%.3f %.3f\n", c / t * 1000, s / t * 1000 }' >>"$work/windows-$1"
  done
  elapsed=$(($(clock) - start))
  threads "$client" >"$work/threads1"
  w1=$(switches "$client")
  awk -v w="$((w1 - w0))" -v t="$elapsed" -v r="$(awk '/^VmHWM/ { print $2 }' "/proc/$client/status")" \
    'BEGIN { printf "%.1f %s\n", w / t * 1e9, r }' >>"$work/whole-$1"
  kill "$client"
  wait "$client" 2>/dev/null || true
  # Wake-ups a second of each thread that lived through the window.
  awk -v t="$elapsed" 'NR == FNR { before[$1] = $3; next }
    ($1 in before) { printf "%s %s %.1f/s", (shown++ ? "," : "    by thread:"), $2, ($3 - before[$1]) / t * 1e9 }
    END { if (shown) print "" }' "$work/threads0" "$work/threads1" >"$work/threads-$1"
}

# quantile Q: the Q-quantile (0.5 the median) of the numbers on standard input.
quantile() {
  sort -g | awk -v q="$1" '{ v[NR] = $1 } END { i = 1 + q * (NR - 1); f = int(i); print (f < NR) ? v[f] + (i - f) * (v[f + 1] - v[f]) : v[f] }'
}

# report SLOT: medians and lower quartiles of its windows, then the whole-run figures.
report() {
  name=$(capture_name "$1")
  awk '{ print $1, $2, $1 + $2 }' "$work/windows-$1" >"$work/sums-$1"
  for q in 0.5 0.25; do
    for column in 1 2 3; do cut -d' ' -f"$column" "$work/sums-$1" | quantile "$q"; done | xargs
  done | xargs >"$work/cpu-$1"
  for column in 1 2; do cut -d' ' -f"$column" "$work/whole-$1" | quantile 0.5; done | xargs >"$work/rest-$1"
  paste -d' ' "$work/cpu-$1" "$work/rest-$1" | awk -v n="$name" '{
    printf "  %-20s client %5.2f ms/s  server %6.2f ms/s  sum %6.2f ms/s   (quietest quarter: %5.2f %6.2f %6.2f)   wake-ups %3.0f/s  peak RSS %4.1f MiB\n",
           n, $1, $2, $3, $4, $5, $6, $7, $8 / 1024 }'
  cat "$work/threads-$1"
}

compare() {
  play_tone $((rounds * 4 * (seconds + warmup + 1) + 60))
  sleep 1
  # The server's first record streams cost it more than later ones: a short capture of
  # each kind first, not counted.
  for slot in $slots; do
    seconds=1 warmup=1 measure "$slot"
  done
  rm -f "$work"/windows-* "$work"/whole-*
  round=0
  while [ $round -lt "$rounds" ]; do
    round=$((round + 1))
    for slot in $slots; do measure "$slot"; done
  done
  echo "$server_name, sink at $sink_rate Hz: CPU in ms a second, median of $((rounds * seconds)) one-second windows in $rounds rounds:"
  for slot in $slots; do report "$slot"; done
  kill "$player" 2>/dev/null || true
}

case $servers in
  pulse) start_pulseaudio; compare; stop_server ;;
  pipewire) start_pipewire; compare; stop_server ;;
  *) start_pulseaudio; compare; stop_server; start_pipewire; compare; stop_server ;;
esac
