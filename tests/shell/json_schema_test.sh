#!/usr/bin/env bash
# Every --json document the tool prints, checked against the schemas in schema/ by a validator
# we did not write (python3-jsonschema): each action against an emulated chassis, one that
# answers nothing (errors), and the chassis document of --checkout, --diff and --commit.
#   json_schema_test.sh TOOL EMULATOR SOURCE_DIR
set -euo pipefail
tool="$1" emulator="$2" source="$3"
work="$(mktemp -d)"
trap 'kill "${emu:-0}" 2>/dev/null || true; rm -rf "$work"' EXIT

source "$(dirname "$0")/emulator_ready.sh"
start_emulator_logged "$work/emulator.log" "$emulator" --port100m 127.0.0.2:0 --port1g 127.0.0.3:0
emu=$EMULATOR_PID
port="$(sed -nE 's/^chassis 0 100M listening on 127\.0\.0\.2:([0-9]+)$/\1/p' "$work/emulator.log")"
[[ -n "$port" ]] || { cat "$work/emulator.log" >&2; exit 1; }
dev=(-i 127.0.0.2 -p "$port" --no-discovery)

printf '[capture]\nCapture_Num = 5\nIP = 239.1.1.5\nPort = 5000\nNull_Packed = 0\nNet_Protocol = 1\nEnable_Disanble = 1\n' \
  >"$work/streaming.conf"
printf '[channel 5]\nprogram_number = 42\n[stream 3]\nport = 6000\n' >"$work/change.conf"
run() {  # run NAME ARGS...: every run prints one document on standard output, whatever its status
  local name="$1"
  shift
  "$tool" --json "$@" >"$work/out-$name.json" 2>/dev/null || true
}
# The runs that only wait (discovery's quiet second, an address where nothing answers) go
# on beside the others.
waiting=()
run 01 -c &
waiting+=($!)
run 02 -i 127.0.0.2 -p 1 -C 5 -G &           # nothing answers there: errors
waiting+=($!)
run 03 -i 127.0.0.2 -p 1 -t --no-discovery &
waiting+=($!)
run 04 "${dev[@]}" -t
run 05 "${dev[@]}" -T
run 06 "${dev[@]}" -Z
run 07 "${dev[@]}" -C 5 -G
run 08 "${dev[@]}" -C 5 -m 1 -N studio
run 09 "${dev[@]}" -C 6 -P 1 -L 40 -H 1280 -V 720 -I 1.5 -B 3000 -F 30
run 10 "${dev[@]}" -C 7 -M 3
run 11 "${dev[@]}" -C 5 -D
run 12 "${dev[@]}" -U "$work/streaming.conf"
run 13 "${dev[@]}" -U "$work/missing.conf"
run 14 "${dev[@]}" --diff "$work/change.conf"
run 15 "${dev[@]}" --commit "$work/change.conf" --dry-run
run 16 "${dev[@]}" --commit "$work/change.conf"
run 17 "${dev[@]}" -d 5
run 18 "${dev[@]}" -C 5 -n 999              # refused before anything is sent
run 19 -i 127.0.0.2 -p 1 --checkout - &      # a checkout of nothing: the run's document, with its errors
waiting+=($!)
printf '[channel 5]\noutput = unset\n' >"$work/refused.conf"
run 20 "${dev[@]}" --commit "$work/refused.conf"
run 21 --keys
run 22 "${dev[@]}" --health
wait "${waiting[@]}"
# A refused commit has one state a change, as every commit: "refused".
python3 - "$work/out-20.json" <<'PY'
import json, sys
d = json.load(open(sys.argv[1]))
assert d["changes"] and all(c["status"] == "refused" for c in d["changes"]), d
assert d["refused"].startswith("channel 5 output: "), d
PY
"$source/tests/shell/validate_json.py" "$source/schema/tool-output.schema.json" "$work"/out-*.json

"$tool" "${dev[@]}" --checkout "$work/document.json" --json
printf '{"channels": {"5": {"mute": false}}}' >"$work/partial.json"
"$source/tests/shell/validate_json.py" "$source/schema/chassis-document.schema.json" "$work/document.json" \
  "$work/partial.json"
# What the schema refuses, the tool refuses too.
printf '{"channels": {"5": {"mute": 2}}}' >"$work/bad.json"
if "$source/tests/shell/validate_json.py" "$source/schema/chassis-document.schema.json" "$work/bad.json" 2>/dev/null; then
  echo "the schema took a mute of 2" >&2
  exit 1
fi
if "$tool" "${dev[@]}" --diff "$work/bad.json" >/dev/null 2>&1; then
  echo "the tool took a mute of 2" >&2
  exit 1
fi
echo "$(ls "$work"/out-*.json | wc -l) run documents and the chassis document match their schemas"
