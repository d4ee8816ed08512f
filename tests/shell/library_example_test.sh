#!/usr/bin/env bash
# The library as another program gets it: installed from the build tree into a prefix of its
# own, the example found there with find_package, built, and run against two emulated chassis.
#   library_example_test.sh BUILD_DIR SOURCE_DIR EMULATOR TOOL [extra compiler flags]
set -euo pipefail
build="$1" source="$2" emulator="$3" tool="$4" flags="${5:-}"
work="$(mktemp -d)"
trap 'kill "${emu:-0}" 2>/dev/null || true; rm -rf "$work"' EXIT

cmake --install "$build" --prefix "$work/prefix" >/dev/null
test -f "$work/prefix/include/qvr/chassis.h"
test -f "$work/prefix/lib/cmake/qvr/qvrConfig.cmake" || test -f "$work/prefix/lib64/cmake/qvr/qvrConfig.cmake"
cmake -S "$source/examples/lamps" -B "$work/lamps" -DCMAKE_PREFIX_PATH="$work/prefix" \
  -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags" >/dev/null
cmake --build "$work/lamps" >/dev/null
for example in document inventory bitrate; do
  cmake -S "$source/examples/$example" -B "$work/$example" -DCMAKE_PREFIX_PATH="$work/prefix" \
    -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags" >/dev/null
  cmake --build "$work/$example" >/dev/null
done

# Two chassis on 127.0.0.{2,4}; lamps of channels 0-3 lit on the first, 4-7 on the second.
source "$(dirname "$0")/emulator_ready.sh"
start_emulator_logged "$work/emulator.log" "$emulator" --chassis 2 --lamp 0xFFF0
emu=$EMULATOR_PID
out="$("$work/lamps/lamps" 127.0.0.2 127.0.0.4:5442)"
expected="127.0.0.2:5442: lit 0 1 2 3
127.0.0.4:5442: lit 0 1 2 3"
if [[ "$out" != "$expected" ]]; then
  printf 'expected:\n%s\ngot:\n%s\n' "$expected" "$out" >&2
  exit 1
fi
# The document example: one key changed and committed, then nothing left to write.
first="$("$work/document/renumber" 127.0.0.2 5 42)"
second="$("$work/document/renumber" 127.0.0.2 5 42)"
if [[ "$first" != "channel 5 program_number: 6 -> 42" || "$second" != "no changes" ]]; then
  printf 'renumber printed:\n%s\nthen:\n%s\n' "$first" "$second" >&2
  exit 1
fi
# The inventory: both chassis, each channel's input as the emulator's default mix has it.
inventory="$("$work/inventory/inventory" | grep -E '^(02|  channel (0|5|15):)')"
expected="02:5a:7e:00:00:01 127.0.0.2:5442
  channel 0: 1920x1080p60
  channel 5: 1280x720p50
  channel 15: no input
02:5a:7e:00:00:02 127.0.0.4:5442
  channel 0: 1920x1080p60
  channel 5: 1280x720p50
  channel 15: no input"
if [[ "$inventory" != "$expected" ]]; then
  printf 'inventory: expected:\n%s\ngot:\n%s\n' "$expected" "$inventory" >&2
  exit 1
fi
# The bitrate: refused on a channel in auto mode, changed on one in the advanced mode, and a
# chassis that does not answer said so with status 2.
status=0
"$work/bitrate/bitrate" 127.0.0.4 5 3000 2>"$work/bitrate.err" || status=$?
grep -q "not in the advanced output mode" "$work/bitrate.err" && ((status == 1)) || { cat "$work/bitrate.err" >&2; exit 1; }
"$tool" -i 127.0.0.4 -p 5442 -C 5 -P 0 -L 40 -H 1280 -V 720 -I 1.5 -B 4000 -F 50 >/dev/null
[[ "$("$work/bitrate/bitrate" 127.0.0.4 5 3000)" == "channel 5 bitrate: 4000 -> 3000" ]] || exit 1
status=0
"$work/bitrate/bitrate" 127.0.0.9 5 3000 2>"$work/bitrate.err" || status=$?
grep -q "read: no answer from 127.0.0.9:5442" "$work/bitrate.err" && ((status == 2)) || { cat "$work/bitrate.err" >&2; exit 1; }
echo "examples built against the installed library: both chassis read, one key committed once, inputs listed, a bitrate changed"
