#!/usr/bin/env bash
# A -Z run timed whole, start-up and ending included, against the floor: a process that
# starts, does one bare exchange and ends, linked as the tool is. farm-bench runs the two in
# turn (tool, floor, tool, floor ...) and takes the ratio pair by pair; each call prints its
# median pair ratio, and the page faults of one run of each follow. Runs inside the private
# network namespace (scripts/bench startup).
#   startup_bench.sh BUILD_DIR [calls]
set -euo pipefail
build="$(realpath "$1")"
calls="${2:-5}"
source_dir="$(cd "$(dirname "$0")/.." && pwd)"
command -v farm-bench >/dev/null || { echo "startup_bench: farm-bench is needed" >&2; exit 1; }
source "$source_dir/scripts/emulator-session.sh"
start_emulator "$build" >/dev/null
tool=("$build/src/QVRNetConfigurationTool" -i 127.0.0.2 -p 5442 -Z)
floor="$build/bench/qvr_one_exchange_process 127.0.0.2 5442"
for c in $(seq "$calls"); do
  ratio="$(farm-bench -n 100 --vs "$floor" -- "${tool[@]}" 2>&1 | awk '$1 == "A/B" && $2 == "wall" {print $4}')"
  printf '%-44s %s\n' "-Z against the floor, median pair ratio" "$ratio"
done
if command -v perf >/dev/null; then
  faults() { perf stat -x, -e page-faults "$@" 2>&1 >/dev/null | awk -F, '/page-faults/ {print $1}'; }
  printf '%-44s %s (floor %s)\n' "page faults of one -Z run" "$(faults "${tool[@]}")" \
    "$(faults $floor)"
fi
