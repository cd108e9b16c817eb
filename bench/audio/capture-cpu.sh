#!/bin/sh
# Captures 20 s of a playing tone from the default sink's monitor, first with
# `tunelark-helper audio pc`, then with parec doing the same job (48000 Hz mono float32,
# 20 ms fragments), against a private sound server. Prints for each: its CPU seconds, the
# sound server's CPU seconds meanwhile, and its peak resident memory.
#
# usage: bench/audio/capture-cpu.sh [path/to/tunelark-helper] [seconds]
set -eu

helper=${1:-build-rel/tunelark-helper}
seconds=${2:-20}
[ -x "$helper" ] || { echo "no executable at $helper (build it first)" >&2; exit 1; }
helper=$(realpath "$helper")

work=$(mktemp -d)
server_pid=
player_pid=
cleanup() {
  [ -n "$player_pid" ] && kill "$player_pid" 2>/dev/null || true
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT INT TERM

mkdir -m 700 "$work/runtime"
mkdir -p "$work/.config/pulse"
echo "autospawn = no" > "$work/.config/pulse/client.conf"
export HOME="$work" PULSE_RUNTIME_PATH="$work/runtime" XDG_RUNTIME_DIR="$work/runtime"
export PULSE_CLIENTCONFIG="$work/.config/pulse/client.conf" PULSE_SERVER="unix:$work/native"

pulseaudio -n --daemonize=no --use-pid-file=no --exit-idle-time=-1 --disallow-exit \
  --log-target=file:"$work/log" \
  -L "module-native-protocol-unix auth-anonymous=1 socket=$work/native" \
  -L "module-null-sink sink_name=one rate=44100" >/dev/null 2>&1 &
server_pid=$!
tries=0
until pactl info >/dev/null 2>&1; do
  tries=$((tries + 1))
  [ $tries -lt 100 ] || { echo "the sound server did not start" >&2; exit 1; }
  sleep 0.1
done

# A 1 kHz tone at half amplitude, long enough for both runs.
sox -n -r 44100 -c 2 -b 16 "$work/tone.wav" synth $((2 * seconds + 10)) sine 1000 vol 0.5
paplay "$work/tone.wav" 2>/dev/null &
player_pid=$!
sleep 1

ticks=$(getconf CLK_TCK)
server_cpu() { awk -v t="$ticks" '{ printf "%.2f", ($14 + $15) / t }' "/proc/$server_pid/stat"; }

# run NAME COMMAND...: one capture of $seconds s to /dev/null.
run() {
  name=$1
  shift
  before=$(server_cpu)
  /usr/bin/time -f "%U %S %M" -o "$work/time" timeout -s TERM "$seconds" "$@" >/dev/null 2>"$work/err" || true
  after=$(server_cpu)
  # The last line holds the figures; a line before it may say how the command ended.
  tail -n 1 "$work/time" > "$work/time.last"
  read -r user system rss_kib < "$work/time.last"
  awk -v n="$name" -v u="$user" -v s="$system" -v b="$before" -v a="$after" -v r="$rss_kib" -v d="$seconds" \
    'BEGIN { printf "%-16s client CPU %6.2f s   server CPU %6.2f s   together %6.2f s   peak RSS %6.1f MiB   (%d s)\n",
             n, u + s, a - b, u + s + a - b, r / 1024, d }'
  rm -f "$work/time.last"
}

run "tunelark-helper" "$helper" audio pc
run "parec" parec --latency-msec=20 --format=float32le --rate=48000 --channels=1 -d one.monitor
