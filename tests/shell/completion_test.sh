#!/usr/bin/env bash
# The bash completion offers file names after -U and -u one word each, blanks included, and
# completes directories (readline marks them with "/" and adds no space, under -o filenames).
set -euo pipefail
completion="$(realpath "$1")"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/examples/sub dir"
touch "$work/examples/my streaming.conf" "$work/examples/network.conf"
cd "$work"
source "$completion"

complete_words() {
  COMP_WORDS=("$@")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  _QVRNetConfigurationTool
  printf '%s\n' "${COMPREPLY[@]}" | sort
}

expect() {
  local got
  got="$(complete_words "${@:2}")"
  if [[ "$got" != "$1" ]]; then
    printf 'completing %q: expected\n%s\ngot\n%s\n' "${*:2}" "$1" "$got" >&2
    exit 1
  fi
}

expect $'examples/my streaming.conf\nexamples/network.conf\nexamples/sub dir' QVRNetConfigurationTool -U examples/
expect 'examples/my streaming.conf' QVRNetConfigurationTool -u "examples/my"
expect 'examples' QVRNetConfigurationTool -U ex
expect '' QVRNetConfigurationTool -C ""
expect $'--help' QVRNetConfigurationTool --he
echo "completion: ok"
