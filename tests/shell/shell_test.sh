# Sourced by the shell tests that take fixed addresses and ports: their run in a network
# namespace of their own, and their report lines.
#   own_namespace SOURCE_DIR SCRIPT [arguments...]
# runs SCRIPT again with bash inside a private network namespace of its own (scripts/netns-run),
# unless this already is that run; then
#   test_lines NAME
# defines fail (a line on standard error, status 1) and step (a line with the seconds so far),
# each headed by NAME.
own_namespace() {
  local source="$1" script="$2"
  shift 2
  [[ "${QVR_OWN_NETNS:-}" == "$script" ]] && return 0
  QVR_OWN_NETNS="$script" exec env -u QVR_NETNS "$source/scripts/netns-run" bash "$script" "$@"
}

test_lines() {
  TEST_NAME="$1"
  fail() { echo "$TEST_NAME: $*" >&2; exit 1; }
  step() { echo "$TEST_NAME: $* (at ${SECONDS} s)"; }
}
