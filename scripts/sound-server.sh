# Sourced by scripts/test and scripts/bench: a PulseAudio daemon of the run's own, with a null sink
# as the default output, in a private runtime folder with its own cookie and without D-Bus. The
# clients started after start_sound_server reach it through the exported variables. The default
# sink never rewinds: a rewinding one cuts the start of each stream from its monitor's recording.
# A second null sink, as PulseAudio loads one by default (with rewinds, like its hardware sinks
# under timer scheduling), is named in ORVALIN_REWINDING_SINK for the suites that play there too
# (through PULSE_SINK, so the default stays the same for every other client).

start_sound_server() {
  sound_dir=$(mktemp -d)
  mkdir -m 700 "$sound_dir/run"
  export XDG_RUNTIME_DIR="$sound_dir/run"
  export PULSE_RUNTIME_PATH="$sound_dir/run/pulse"
  export PULSE_STATE_PATH="$sound_dir/state"
  export PULSE_COOKIE="$sound_dir/cookie"
  export PULSE_SERVER="unix:$sound_dir/run/native"
  # No session or system bus, no X display to autolaunch one from, no modules but the two asked.
  env -u DISPLAY -u WAYLAND_DISPLAY HOME="$sound_dir" DBUS_SESSION_BUS_ADDRESS="unix:path=$sound_dir/no-bus" \
    DBUS_SYSTEM_BUS_ADDRESS="unix:path=$sound_dir/no-bus" \
    pulseaudio -n --daemonize=no --log-level=debug --exit-idle-time=-1 --use-pid-file=no --realtime=no --high-priority=no \
    --log-target=file:"$sound_dir/pulseaudio.log" \
    --load="module-native-protocol-unix socket=$sound_dir/run/native auth-cookie=$PULSE_COOKIE" \
    --load="module-null-sink sink_name=orvalin_null norewinds=1" \
    --load="module-null-sink sink_name=orvalin_rewinding" &
  sound_pid=$!
  local waited=0
  until pactl info >/dev/null 2>&1; do
    if ! kill -0 "$sound_pid" 2>/dev/null || [ "$waited" -ge 300 ]; then
      echo "the test sound server did not start:" >&2
      cat "$sound_dir/pulseaudio.log" >&2 || true
      return 1
    fi
    sleep 0.1
    waited=$((waited + 1))
  done
  pactl set-default-sink orvalin_null
  export ORVALIN_SOUND_SERVER_REQUIRED=1
  export ORVALIN_REWINDING_SINK=orvalin_rewinding
  # At debug level the server logs each rewind it makes for a stream that ran dry; the benchmarks
  # read its processor time off its pid.
  export ORVALIN_SOUND_SERVER_LOG="$sound_dir/pulseaudio.log"
  export ORVALIN_SOUND_SERVER_PID=$sound_pid
}

stop_sound_server() {
  if [ -n "${sound_pid:-}" ]; then
    kill "$sound_pid" 2>/dev/null || true
    wait "$sound_pid" 2>/dev/null || true
    sound_pid=
  fi
  if [ -n "${sound_dir:-}" ]; then
    rm -rf "$sound_dir"
    sound_dir=
  fi
}
