# Sourced by scripts/test.sh and scripts/run.sh: a private X display and a PulseAudio
# daemon with null devices, for machines that have neither.
# start_test_services <run_dir>; appends the started processes to the array "pids".
start_test_services() {
  local dir="$1"
  if [ -z "${DISPLAY:-}" ] || [ "${HV_FORCE_XVFB:-}" = 1 ]; then
    # Xvfb picks a free display itself and writes its number once it accepts clients, so
    # runs started side by side never race for one. -noreset: a server that resets whenever
    # its last client leaves refuses or drops the next test's clients meanwhile.
    : >"$dir/display"
    Xvfb -displayfd 3 -noreset -screen 0 1920x1080x24 -nolisten tcp 3>"$dir/display" >/dev/null 2>&1 &
    pids+=($!)
    local i
    for i in $(seq 1 600); do
      [ -s "$dir/display" ] && break
      sleep 0.1
    done
    export DISPLAY=":$(head -n1 "$dir/display")"
  fi
  export PULSE_RUNTIME_PATH="$dir/pulse"
  export PULSE_STATE_PATH="$dir/pulse-state"
  export PULSE_SERVER="unix:$dir/pulse/native"
  mkdir -p "$PULSE_RUNTIME_PATH" "$PULSE_STATE_PATH"
  if command -v pulseaudio >/dev/null 2>&1; then
    pulseaudio -n --daemonize=no --exit-idle-time=-1 --disallow-exit --use-pid-file=no \
      --system=no --disable-shm=yes \
      -L "module-native-protocol-unix auth-anonymous=1 socket=$dir/pulse/native" \
      -L "module-null-sink sink_name=hv_null_sink sink_properties=device.description=HvNullSink" \
      -L "module-null-sink sink_name=hv_mic_feed sink_properties=device.description=HvMicFeed" \
      -L "module-virtual-source source_name=hv_virtual_mic master=hv_mic_feed.monitor source_properties=device.description=HvVirtualMic" \
      >"$dir/pulse.log" 2>&1 &
    pids+=($!)
    local i
    for i in $(seq 1 600); do
      pactl info >/dev/null 2>&1 && break
      sleep 0.1
    done
    pactl set-default-sink hv_null_sink >/dev/null 2>&1 || true
    pactl set-default-source hv_virtual_mic >/dev/null 2>&1 || true
  fi
}
