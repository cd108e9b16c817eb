#!/bin/sh
# What capture costs in counts that do not swing with the machine's load, side by side
# with parec doing the same job, on a private PulseAudio and on a private PipeWire (see
# servers.sh; there also the helper in PipeWire's own protocol beside pw-record), while a 1 kHz tone plays: for the client and for the sound server, the
# instructions they execute in user space (callgrind's Ir), their system calls (perf's
# raw_syscalls:sys_enter tracepoint) and their wake-ups (voluntary context switches), each
# a second, over a window after a warm-up, and the client's peak resident memory. A line
# for the server with the tone alone shows what no capture costs it.
# Three passes a server, each with every capture: all native (system calls and
# wake-ups), the server under callgrind (its instructions) and each client under callgrind
# (its instructions). Needs valgrind and perf, and the right to trace (root, or
# kernel.perf_event_paranoid at -1).
#
# usage: bench/audio/capture-counts.sh [path/to/tunelark-helper] [seconds] [pulse|pipewire|both]
#        (SINK_RATE=44100 in the environment puts the sink at 44100 Hz on both servers)
set -eu

helper=${1:-build/release/tunelark-helper}
seconds=${2:-8}
servers=${3:-both}
[ -x "$helper" ] || { echo "no executable at $helper (build it first)" >&2; exit 1; }
helper=$(realpath "$helper")
command -v valgrind >/dev/null && command -v perf >/dev/null ||
  { echo "needs valgrind and perf" >&2; exit 1; }

work=$(mktemp -d)
pids=
. "$(dirname "$0")/servers.sh"
trap cleanup EXIT INT TERM
callgrind="valgrind --tool=callgrind --callgrind-out-file=/dev/null"

# instructions PID...: user-space instructions since the last zero of their callgrind.
instructions() {
  for pid in "$@"; do callgrind_control -e Ir "$pid" 2>/dev/null; done |
    awk '/^ *Th / { gsub(",", "", $3); s += $3 } END { print s + 0 }'
}
zero() {
  for pid in "$@"; do callgrind_control -z "$pid" >/dev/null 2>&1; done
}
# syscalls SECONDS PID...: system calls of the processes over the next SECONDS.
syscalls() {
  time=$1
  shift
  perf stat -x, -e raw_syscalls:sys_enter -p "$(echo "$@" | tr ' ' ,)" -o "$work/perf.$$.$1" \
    -- sleep "$time" >/dev/null 2>&1
  awk -F, '/raw_syscalls/ { print $1 + 0 }' "$work/perf.$$.$1"
}

# start SLOT [WRAP]: the capture of SLOT in the background ($client), after its warm-up.
start() {
  TUNELARK_SOUND_SERVER=$(capture_backend "$1") ${2:-} $(capture_command "$1") >/dev/null 2>&1 &
  client=$!
  # A PulseAudio null sink's monitor delivers its first data about 2 s after a stream
  # connects; under callgrind a client starts slower still.
  sleep $([ -n "${2:-}" ] && echo 6 || echo 3)
}
stop() {
  kill "$client" 2>/dev/null || true
  wait "$client" 2>/dev/null || true
}
per_second() { awk -v n="$1" -v d="$seconds" 'BEGIN { printf "%.0f", n / d }'; }

# peak PID: the process's peak resident set, in KiB.
peak() { awk '/^VmHWM:/ { print $2 }' /proc/"$1"/status 2>/dev/null || echo 0; }

# Pass 1, all native: "client-syscalls server-syscalls client-wakeups server-wakeups
# client-peak-KiB".
native_pass() {
  start_server
  play_tone $((6 * (seconds + 8) + 60))
  sleep 2
  sw0=$(switches $server_pids)
  calls=$(syscalls "$seconds" $server_pids)
  sw1=$(switches $server_pids)
  echo "- $(per_second "$calls") - $(per_second $((sw1 - sw0)))" >"$work/native-0"
  for slot in $slots; do
    start "$slot"
    cw0=$(switches "$client") sw0=$(switches $server_pids)
    syscalls "$seconds" "$client" >"$work/client-syscalls" &
    server_calls=$(syscalls "$seconds" $server_pids)
    wait $!
    cw1=$(switches "$client") sw1=$(switches $server_pids)
    echo "$(per_second "$(cat "$work/client-syscalls")") $(per_second "$server_calls")" \
      "$(per_second $((cw1 - cw0))) $(per_second $((sw1 - sw0))) $(peak "$client")" \
      >"$work/native-$slot"
    stop
  done
  stop_server
}

# Pass 2, the server under callgrind: its instructions a second, for each slot.
server_pass() {
  wrap=$callgrind start_server
  play_tone $((6 * (seconds + 8) + 60))
  sleep 2
  zero $server_pids
  sleep "$seconds"
  per_second "$(instructions $server_pids)" >"$work/server-ir-0"
  for slot in $slots; do
    start "$slot"
    zero $server_pids
    sleep "$seconds"
    per_second "$(instructions $server_pids)" >"$work/server-ir-$slot"
    stop
  done
  stop_server
}

# Pass 3, each client under callgrind: its instructions a second.
client_pass() {
  start_server
  play_tone $((6 * (seconds + 8) + 60))
  sleep 2
  for slot in $slots; do
    start "$slot" "$callgrind"
    zero "$client"
    sleep "$seconds"
    per_second "$(instructions "$client")" >"$work/client-ir-$slot"
    stop
  done
  stop_server
}

report() {
  echo "$server_name, sink at $sink_rate Hz, a second over ${seconds} s: instructions (millions) | system calls | wake-ups | client peak RSS (MiB)"
  printf '  %-20s %8s %8s %8s | %7s %7s %7s | %6s %6s | %5s\n' "" client server sum client server sum client server peak
  printf '  %-20s %8s %8.2f %8s | %7s %7s %7s | %6s %6s | %5s\n' "tone, no capture" - \
    "$(awk '{ print $1 / 1e6 }' "$work/server-ir-0")" - - "$(cut -d' ' -f2 "$work/native-0")" - - \
    "$(cut -d' ' -f4 "$work/native-0")" -
  for slot in $slots; do
    name=$(capture_name "$slot")
    set -- $(cat "$work/native-$slot")
    awk -v n="$name" -v c="$(cat "$work/client-ir-$slot")" -v s="$(cat "$work/server-ir-$slot")" \
      -v cs="$1" -v ss="$2" -v cw="$3" -v sw="$4" -v pk="$5" 'BEGIN {
        printf "  %-20s %8.2f %8.2f %8.2f | %7d %7d %7d | %6d %6d | %5.1f\n",
               n, c / 1e6, s / 1e6, (c + s) / 1e6, cs, ss, cs + ss, cw, sw, pk / 1024 }'
  done
}

run() {
  start_server=$1
  native_pass
  server_pass
  client_pass
  report
}
start_server() { $start_server; }

case $servers in
  pulse) run start_pulseaudio ;;
  pipewire) run start_pipewire ;;
  *) run start_pulseaudio; run start_pipewire ;;
esac
