# Sourced by the shell tests: starts the chassis emulator in the background, its output in a
# log, and returns once the log says "ready", however long a loaded machine takes to get it
# there; it fails (showing the log) only when the emulator ends first. The test's time-out is
# the one bound.
#   start_emulator_logged LOG EMULATOR [emulator options...]
# sets EMULATOR_PID, and adds it to EMULATOR_PIDS for the test's clean-up.
start_emulator_logged() {
  local log="$1" emulator="$2"
  shift 2
  "$emulator" "$@" >"$log" 2>&1 &
  EMULATOR_PID=$!
  EMULATOR_PIDS="${EMULATOR_PIDS:-} $EMULATOR_PID"
  until grep -qE '^( *[0-9.]+ +)?ready$' "$log"; do
    if ! kill -0 "$EMULATOR_PID" 2>/dev/null; then
      cat "$log" >&2
      echo "the emulator ended before it was ready: $emulator $*" >&2
      return 1
    fi
    sleep 0.01
  done
}
