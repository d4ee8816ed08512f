#!/usr/bin/env bash
# qvr-exporter over 40 emulated chassis scraped at once, as a Prometheus server scrapes a
# fleet: each round sends the 40 /probe requests together and waits for all. Prints each
# round's wall time and, from the emulator's traffic log, how long each probe held each
# chassis's main board (first exclusive access taken to last released), with that hold as a
# share of a 15 s and a 30 s scrape interval. The floor is one probe of an idle chassis alone,
# timed in the same run. Runs inside the private network namespace (scripts/bench exporter).
#   exporter_bench.sh BUILD_DIR [rounds]
set -euo pipefail
build="$(realpath "$1")"
rounds="${2:-5}"
source_dir="$(cd "$(dirname "$0")/.." && pwd)"
work="$(mktemp -d)"
export EMULATOR_LOG="$work/emulator.log"
source "$source_dir/scripts/emulator-session.sh"
start_emulator "$build" --chassis 40 -v >/dev/null
"$build/exporter/qvr-exporter" --web.listen-address=127.0.0.1:9752 --probe.max-concurrent=64 2>"$work/exporter.log" &
exporter_pid=$!
trap 'kill "$EMULATOR_PID" "$exporter_pid" 2>/dev/null; wait 2>/dev/null || true; rm -rf "$work"' EXIT
until curl -sf http://127.0.0.1:9752/ >/dev/null; do sleep 0.02; done

targets=()
for n in $(seq 0 39); do targets+=("127.0.0.$((3 + 2 * n)):5442"); done
probe() { curl -sf -o /dev/null -w '%{time_total}\n' "http://127.0.0.1:9752/probe?target=$1"; }
export -f probe
probe "${targets[0]}" >/dev/null  # warm
floor="$(probe "${targets[1]}")"
printf '%-44s %8s s\n' "one probe, idle chassis (floor)" "$floor"
walls=()
for r in $(seq "$rounds"); do
  start=$(date +%s.%N)
  printf '%s\n' "${targets[@]}" | xargs -P 40 -I{} bash -c 'probe {}' >"$work/round$r.times"
  end=$(date +%s.%N)
  walls+=("$(python3 -c "print(f'{$end - $start:.3f}')")")
done
sleep 0.2
python3 - "$EMULATOR_LOG" "$floor" "${walls[@]}" <<'PY'
import re, statistics, sys
log, floor, walls = sys.argv[1], float(sys.argv[2]), [float(w) for w in sys.argv[3:]]
taken, holds = {}, {}
pattern = re.compile(r"^\s*([0-9.]+) c(\d+) \S+ == main board monopolize write 0x0000 = (01|00) \(exclusive access (taken|released)")
for line in open(log):
    m = pattern.match(line)
    if not m:
        continue
    at, chassis, value = float(m.group(1)), int(m.group(2)), m.group(3)
    if value == "01":
        taken.setdefault(chassis, at)
    elif chassis in taken:
        holds.setdefault(chassis, []).append(at - taken.pop(chassis))
each = [h / 1000 for hs in holds.values() for h in hs]
print(f"{'a round of 40 probes at once, wall (median of %d)' % len(walls):44} {statistics.median(walls):8.3f} s"
      f"   ratio to the floor {statistics.median(walls) / floor:.2f}")
print(f"{'main board held per probe, median / max':44} {statistics.median(each):8.3f} s / {max(each):.3f} s  ({len(each)} holds)")
for interval in (15, 30):
    print(f"{'share of a %d s scrape interval held' % interval:44} {statistics.median(each) / interval * 100:7.1f} %"
          f"   (max {max(each) / interval * 100:.1f} %)")
PY
