# Sourced by the demo and the benchmark, inside the private namespace: starts the chassis
# emulator in the background, waits for its "ready" line and stops it on exit.
#   start_emulator BUILD_DIR [emulator options...]
start_emulator() {
  local build="$1"
  shift
  local fifo
  fifo="$(mktemp -u /tmp/qvr-emulator-XXXXXX)"
  mkfifo "$fifo"
  "$build/emulator/chassis-emulator" "$@" >"$fifo" &
  EMULATOR_PID=$!
  trap 'kill "$EMULATOR_PID" 2>/dev/null; wait "$EMULATOR_PID" 2>/dev/null || true' EXIT
  exec 3<"$fifo"
  rm -f "$fifo"
  local line
  while IFS= read -r line <&3; do
    [[ "$line" == ready ]] && return 0
    echo "# emulator: $line"
  done
  echo "emulator did not start" >&2
  return 1
}
