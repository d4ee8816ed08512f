#!/usr/bin/env bash
# Every --json document the tool prints, checked against the schemas in schema/ by a validator
# we did not write (python3-jsonschema): each action against an emulated chassis, one that
# answers nothing (errors), and the chassis document of --checkout, --diff and --commit.
#   json_schema_test.sh TOOL EMULATOR SOURCE_DIR
set -euo pipefail
tool="$1" emulator="$2" source="$3"
work="$(mktemp -d)"
trap 'kill "${emu:-0}" 2>/dev/null || true; rm -rf "$work"' EXIT

"$emulator" --port100m 127.0.0.2:0 --port1g 127.0.0.3:0 >"$work/emulator.log" 2>&1 &
emu=$!
for _ in $(seq 200); do grep -q ready "$work/emulator.log" && break; sleep 0.01; done
port="$(sed -nE 's/^chassis 0 100M listening on 127\.0\.0\.2:([0-9]+)$/\1/p' "$work/emulator.log")"
[[ -n "$port" ]] || { cat "$work/emulator.log" >&2; exit 1; }
dev=(-i 127.0.0.2 -p "$port" --no-discovery)

printf '[capture]\nCapture_Num = 5\nIP = 239.1.1.5\nPort = 5000\nNull_Packed = 0\nNet_Protocol = 1\nEnable_Disanble = 1\n' \
  >"$work/streaming.conf"
printf '[channel 5]\nprogram_number = 42\n[stream 3]\nport = 6000\n' >"$work/change.conf"
n=0
run() {  # every run prints one document on standard output, whatever its status
  n=$((n + 1))
  "$tool" --json "$@" >"$work/out-$n.json" 2>/dev/null || true
}
run -c
run "${dev[@]}" -t
run "${dev[@]}" -T
run "${dev[@]}" -Z
run "${dev[@]}" -C 5 -G
run "${dev[@]}" -C 5 -m 1 -N studio
run "${dev[@]}" -C 6 -P 1 -L 40 -H 1280 -V 720 -I 1.5 -B 3000 -F 30
run "${dev[@]}" -C 7 -M 3
run "${dev[@]}" -C 5 -D
run "${dev[@]}" -U "$work/streaming.conf"
run "${dev[@]}" -U "$work/missing.conf"
run "${dev[@]}" --diff "$work/change.conf"
run "${dev[@]}" --commit "$work/change.conf" --dry-run
run "${dev[@]}" --commit "$work/change.conf"
run "${dev[@]}" -d 5
run -i 127.0.0.2 -p 1 -C 5 -G           # nothing answers there: errors
run -i 127.0.0.2 -p 1 -t --no-discovery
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
echo "$n run documents and the chassis document match their schemas"
