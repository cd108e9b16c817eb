# Private sound servers for the capture benchmarks, sourced by them. Each starts a server
# with a null sink "one", stereo, the default, and a source "mic" remapped from its
# monitor, the default input, so that a tone played on "one" is heard by both kinds of
# capture. The sink runs at the server's own default rate (PulseAudio 44100 Hz, PipeWire
# 48000 Hz), or at $SINK_RATE Hz when that is set. PipeWire's graph runs at 48000 Hz
# whatever the sink's rate, so there a stream at another sink rate is converted by the
# server.
#
# Needs: $work (a private folder, removed by the caller), $pids (appended to, killed by
# cleanup). $wrap, when set, is a command put before each server process (a profiler).
# Sets $server_pids to the processes that make up the server, $sink_rate, and $slots (the
# captures that make sense on it, see capture_command).

cleanup() {
  for pid in $pids; do kill "$pid" 2>/dev/null || true; done
  for pid in $pids; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}

await_server() {
  tries=0
  until pactl info >/dev/null 2>&1; do
    tries=$((tries + 1))
    [ $tries -lt 300 ] || { echo "the sound server did not start" >&2; cat "$work"/pw/*.log >&2 2>/dev/null; exit 1; }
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

start_pulseaudio() {
  environment "$work/pa"
  export PULSE_SERVER="unix:$work/pa/native"
  # LD_BIND_NOW: PulseAudio otherwise executes itself again to set it, leaving a wrapper.
  LD_BIND_NOW=1 ${wrap:-} pulseaudio -n --daemonize=no --use-pid-file=no --exit-idle-time=-1 \
    --disallow-exit --log-target=file:"$work/pa/log" \
    -L "module-native-protocol-unix auth-anonymous=1 socket=$work/pa/native" \
    -L "module-null-sink sink_name=one ${SINK_RATE:+rate=$SINK_RATE}" \
    -L "module-remap-source source_name=mic master=one.monitor" >/dev/null 2>&1 &
  server_pids=$!
  pids="$pids $server_pids"
  await_server
  pactl set-default-source mic
  server_name="PulseAudio $(pulseaudio --version | awk '{ print $2 }')"
  sink_rate=$(sink_rate)
  slots="1 2 3 4"
}

start_pipewire() {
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
  ${wrap:-} pipewire >"$work/pw/pipewire.log" 2>&1 &
  server_pids=$!
  sleep 0.3
  ${wrap:-} wireplumber >/dev/null 2>&1 &
  server_pids="$server_pids $!"
  ${wrap:-} pipewire-pulse >"$work/pw/pulse.log" 2>&1 &
  server_pids="$server_pids $!"
  pids="$pids $server_pids"
  export PULSE_SERVER="unix:$work/pw/runtime/native"
  await_server
  pactl load-module module-null-sink sink_name=one ${SINK_RATE:+rate=$SINK_RATE} >/dev/null
  pactl load-module module-remap-source source_name=mic master=one.monitor >/dev/null
  tries=0
  until pactl info | grep -q "Default Sink: one"; do
    pactl set-default-sink one 2>/dev/null || true
    tries=$((tries + 1))
    [ $tries -lt 100 ] || { echo "PipeWire never took the null sink as default" >&2; exit 1; }
    sleep 0.2
  done
  pactl set-default-source mic
  server_name="PipeWire $(pipewire --version | awk '/libpipewire/ { print $4; exit }')"
  sink_rate=$(sink_rate)
  slots="1 2 3 4 5 6 7 8"
}

# The rate of the sink "one", in Hz.
sink_rate() {
  pactl list sinks short |
    awk '$2 == "one" { for (i = 3; i <= NF; i++) if ($i ~ /^[0-9]+Hz$/) print substr($i, 1, length($i) - 2) }'
}

# switches PID...: voluntary context switches of all their threads (their wake-ups).
switches() {
  for pid in "$@"; do cat /proc/"$pid"/task/*/status 2>/dev/null; done |
    awk '/^voluntary_ctxt_switches/ { s += $2 } END { print s + 0 }'
}

stop_server() {
  kill $server_pids 2>/dev/null || true
  for pid in $server_pids; do wait "$pid" 2>/dev/null || true; done
}

# play_tone SECONDS: a 1 kHz tone on the default sink, in the background ($player).
play_tone() {
  sox -n -r 44100 -c 2 -b 16 "$work/tone.wav" synth "$1" sine 1000 vol 0.5
  paplay "$work/tone.wav" 2>/dev/null &
  player=$!
  pids="$pids $player"
}

# The captures compared, by slot: the helper's two modes and parec doing the same job
# (48000 Hz mono float32, 20 ms fragments) on the same devices, through the PulseAudio
# protocol; then on PipeWire the helper through PipeWire's own, beside pw-record.
capture_names="tunelark-helper_pc parec_(monitor) tunelark-helper_mic parec_(mic)
tunelark-helper_pc_(pw) pw-record_(monitor) tunelark-helper_mic_(pw) pw-record_(mic)"
capture_name() { echo $capture_names | cut -d' ' -f"$1" | tr _ ' '; }
capture_command() {
  pw_record="pw-record --latency 20ms --format f32 --rate 48000 --channels 1"
  case $1 in
    1 | 5) echo "$helper audio pc" ;;
    2) echo "parec --latency-msec=20 --format=float32le --rate=48000 --channels=1 -d one.monitor" ;;
    3 | 7) echo "$helper audio mic" ;;
    4) echo "parec --latency-msec=20 --format=float32le --rate=48000 --channels=1 -d mic" ;;
    6) echo "$pw_record -P stream.capture.sink=true --target one -" ;;
    8) echo "$pw_record --target mic -" ;;
  esac
}
# capture_backend SLOT: the protocol the helper is told to speak in that slot.
capture_backend() {
  case $1 in
    5 | 6 | 7 | 8) echo pipewire ;;
    *) echo pulseaudio ;;
  esac
}
