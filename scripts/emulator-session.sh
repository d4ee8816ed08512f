# Sourced by the demos and the fleet benchmark.
#
# Outside the private namespace, before a demo runs itself again inside one: the set-up step
# and the build in build-demo/.
#   build_demo
build_demo() {
  scripts/setup
  echo "# building the tool and the chassis emulator in build-demo/ (the first build takes a minute or two)"
  cmake -S . -B build-demo -DQVR_BUILD_TESTS=OFF -DQVR_BUILD_BENCH=OFF >/dev/null
  cmake --build build-demo -j "$(nproc 2>/dev/null || echo 2)" >/dev/null
}

# Inside the namespace: starts the chassis emulator in the background, waits for its "ready"
# line and stops it on exit. What it prints afterwards (its traffic log with -v) goes to
# $EMULATOR_LOG, /dev/null by default, so that a full pipe never stalls it.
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
    if [[ "$line" == ready ]]; then
      cat <&3 >"${EMULATOR_LOG:-/dev/null}" &
      exec 3<&-
      return 0
    fi
    echo "# emulator: $line"
  done
  echo "emulator did not start" >&2
  return 1
}
