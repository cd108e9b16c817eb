#!/bin/sh
# What capture costs, side by side with parec doing the same job (48000 Hz mono float32,
# 20 ms fragments), on a private PulseAudio and on a private PipeWire (pipewire,
# wireplumber, pipewire-pulse), for `audio pc` (the default sink's monitor) and
# `audio mic` (a source remapped from that monitor, so it carries the same tone).
# A 1 kHz tone plays throughout. For each run, over the same window after a second of
# warm-up: the client's CPU seconds, the sound server's, their sum, the client's wake-ups
# a second (voluntary context switches of all its threads), and its peak resident memory.
# The server's CPU varies a lot from one window to the next, so after a warm-up capture
# the four captures take turns for a number of rounds and each figure is the median of its
# rounds; the wake-ups of each thread are those of the last round.
#
# usage: bench/audio/capture-cpu.sh [path/to/tunelark-helper] [seconds] [pulse|pipewire|both]
#        [rounds]
set -eu

helper=${1:-build/release/tunelark-helper}
seconds=${2:-8}
servers=${3:-both}
rounds=${4:-3}
[ -x "$helper" ] || { echo "no executable at $helper (build it first)" >&2; exit 1; }
helper=$(realpath "$helper")

work=$(mktemp -d)
pids=
cleanup() {
  for pid in $pids; do kill "$pid" 2>/dev/null || true; done
  for pid in $pids; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT INT TERM

# cpu PID...: seconds on a CPU of all their threads (schedstat counts nanoseconds, where
# /proc/PID/stat counts 10 ms ticks: too coarse for a few hundredths of a second).
cpu() {
  for pid in "$@"; do cat /proc/"$pid"/task/*/schedstat 2>/dev/null; done |
    awk '{ ns += $1 } END { printf "%.3f", ns / 1e9 }'
}
# switches PID: voluntary context switches of all its threads.
switches() {
  cat /proc/"$1"/task/*/status 2>/dev/null | awk '/^voluntary_ctxt_switches/ { s += $2 } END { print s + 0 }'
}

# threads PID: "tid name voluntary-switches" for each of its threads.
threads() {
  for task in /proc/"$1"/task/*; do
    printf '%s %s %s\n' "${task##*/}" "$(tr ' ' _ <"$task/comm")" \
      "$(awk '/^voluntary_ctxt_switches/ { print $2 }' "$task/status")"
  done 2>/dev/null
}

# slot=N measure COMMAND...: one capture to /dev/null, figures over $seconds s into slot N.
measure() {
  "$@" >/dev/null 2>"$work/err" &
  client=$!
  sleep 1
  c0=$(cpu "$client")
  s0=$(cpu $server_pids)
  w0=$(switches "$client")
  threads "$client" >"$work/threads0"
  sleep "$seconds"
  threads "$client" >"$work/threads1"
  c1=$(cpu "$client")
  s1=$(cpu $server_pids)
  w1=$(switches "$client")
  rss=$(awk '/^VmHWM/ { print $2 }' "/proc/$client/status")
  kill "$client"
  wait "$client" 2>/dev/null || true
  awk -v c0="$c0" -v c1="$c1" -v s0="$s0" -v s1="$s1" -v w0="$w0" -v w1="$w1" -v r="$rss" \
    -v d="$seconds" 'BEGIN { print c1 - c0, s1 - s0, c1 - c0 + s1 - s0, (w1 - w0) / d, r / 1024 }' \
    >>"$work/figures-$slot"
  # Wake-ups a second of each thread that lived through the window.
  awk -v d="$seconds" 'NR == FNR { before[$1] = $3; next }
    ($1 in before) { printf "%s %s %.1f/s", (shown++ ? "," : "    by thread:"), $2, ($3 - before[$1]) / d }
    END { if (shown) print "" }' "$work/threads0" "$work/threads1" >"$work/threads-$slot"
}

# report SLOT NAME: the medians of the slot's rounds, then its last round's threads.
report() {
  for column in 1 2 3 4 5; do
    cut -d' ' -f"$column" "$work/figures-$1" | sort -g |
      awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
  done | xargs | awk -v n="$2" '{
    printf "  %-22s client CPU %6.3f s  server CPU %6.3f s  sum %6.3f s  wake-ups %4.0f/s  peak RSS %5.1f MiB\n",
           n, $1, $2, $3, $4, $5 }'
  cat "$work/threads-$1"
}

# Plays the tone on the default sink and runs the four captures.
compare() {
  sox -n -r 44100 -c 2 -b 16 "$work/tone.wav" synth $((rounds * 4 * (seconds + 2) + 20)) sine 1000 vol 0.5
  paplay "$work/tone.wav" 2>/dev/null &
  player=$!
  sleep 1
  # The server's first record streams cost it more than later ones: a short capture of
  # each kind first, not counted.
  seconds=1 slot=0 measure "$helper" audio pc
  seconds=1 slot=0 measure parec --latency-msec=20 --format=float32le --rate=48000 --channels=1 -d one.monitor
  rm -f "$work"/figures-*
  round=0
  while [ $round -lt "$rounds" ]; do
    round=$((round + 1))
    slot=1 measure "$helper" audio pc
    slot=2 measure parec --latency-msec=20 --format=float32le --rate=48000 --channels=1 -d one.monitor
    slot=3 measure "$helper" audio mic
    slot=4 measure parec --latency-msec=20 --format=float32le --rate=48000 --channels=1 -d mic
  done
  echo "${seconds} s each, median of $rounds rounds:"
  report 1 "tunelark-helper pc"
  report 2 "parec (monitor)"
  report 3 "tunelark-helper mic"
  report 4 "parec (mic)"
  kill "$player" 2>/dev/null || true
  wait "$player" 2>/dev/null || true
}

await_server() {
  tries=0
  until pactl info >/dev/null 2>&1; do
    tries=$((tries + 1))
    [ $tries -lt 100 ] || { echo "the sound server did not start" >&2; cat "$work"/pw/*.log >&2 2>/dev/null; exit 1; }
    sleep 0.1
  done
}

environment() {
  mkdir -p -m 700 "$1/runtime"
  mkdir -p "$1/.config/pulse"
  echo "autospawn = no" > "$1/.config/pulse/client.conf"
  export HOME="$1" PULSE_RUNTIME_PATH="$1/runtime" XDG_RUNTIME_DIR="$1/runtime"
  export XDG_CONFIG_HOME="$1/.config" PULSE_CLIENTCONFIG="$1/.config/pulse/client.conf"
}

on_pulseaudio() {
  environment "$work/pa"
  export PULSE_SERVER="unix:$work/pa/native"
  pulseaudio -n --daemonize=no --use-pid-file=no --exit-idle-time=-1 --disallow-exit \
    --log-target=file:"$work/pa/log" \
    -L "module-native-protocol-unix auth-anonymous=1 socket=$work/pa/native" \
    -L "module-null-sink sink_name=one rate=44100" \
    -L "module-remap-source source_name=mic master=one.monitor" >/dev/null 2>&1 &
  server_pids=$!
  pids="$pids $server_pids"
  await_server
  pactl set-default-source mic
  echo "PulseAudio $(pulseaudio --version | awk '{ print $2 }'):"
  compare
  kill $server_pids
}

on_pipewire() {
  environment "$work/pw"
  unset PULSE_SERVER
  dbus-daemon --session --address="unix:path=$work/pw/bus" --nofork --nopidfile >/dev/null 2>&1 &
  pids="$pids $!"
  export DBUS_SESSION_BUS_ADDRESS="unix:path=$work/pw/bus"
  # Streams stay where they were put when the default sink changes.
  mkdir -p "$work/pw/.config/wireplumber/policy.lua.d"
  echo 'default_policy.policy["follow"] = false' \
    > "$work/pw/.config/wireplumber/policy.lua.d/90-no-follow.lua"
  sleep 0.3
  pipewire >"$work/pw/pipewire.log" 2>&1 &
  pw=$!
  sleep 0.3
  wireplumber >/dev/null 2>&1 &
  wp=$!
  pipewire-pulse >"$work/pw/pulse.log" 2>&1 &
  pp=$!
  server_pids="$pw $wp $pp"
  pids="$pids $server_pids"
  export PULSE_SERVER="unix:$work/pw/runtime/native"
  await_server
  pactl load-module module-null-sink sink_name=one rate=44100 >/dev/null
  pactl load-module module-remap-source source_name=mic master=one.monitor >/dev/null
  tries=0
  until pactl info | grep -q "Default Sink: one"; do
    pactl set-default-sink one 2>/dev/null || true
    tries=$((tries + 1))
    [ $tries -lt 50 ] || { echo "PipeWire never took the null sink as default" >&2; exit 1; }
    sleep 0.2
  done
  pactl set-default-source mic
  echo "PipeWire $(pipewire --version | awk '/libpipewire/ { print $4; exit }'):"
  compare
  kill $server_pids
}

case $servers in
  pulse) on_pulseaudio ;;
  pipewire) on_pipewire ;;
  *) on_pulseaudio; on_pipewire ;;
esac
