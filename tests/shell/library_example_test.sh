#!/usr/bin/env bash
# The library as another program gets it: installed from the build tree into a prefix of its
# own, the example found there with find_package, built, and run against two emulated chassis.
#   library_example_test.sh BUILD_DIR SOURCE_DIR EMULATOR [extra compiler flags]
set -euo pipefail
build="$1" source="$2" emulator="$3" flags="${4:-}"
work="$(mktemp -d)"
trap 'kill "${emu:-0}" 2>/dev/null || true; rm -rf "$work"' EXIT

cmake --install "$build" --prefix "$work/prefix" >/dev/null
test -f "$work/prefix/include/qvr/chassis.h"
test -f "$work/prefix/lib/cmake/qvr/qvrConfig.cmake" || test -f "$work/prefix/lib64/cmake/qvr/qvrConfig.cmake"
cmake -S "$source/examples/lamps" -B "$work/lamps" -DCMAKE_PREFIX_PATH="$work/prefix" \
  -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags" >/dev/null
cmake --build "$work/lamps" >/dev/null
cmake -S "$source/examples/document" -B "$work/document" -DCMAKE_PREFIX_PATH="$work/prefix" \
  -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags" >/dev/null
cmake --build "$work/document" >/dev/null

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
echo "examples built against the installed library: both chassis read, one key committed once"
