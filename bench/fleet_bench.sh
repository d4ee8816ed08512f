#!/usr/bin/env bash
# The Ansible collection's playbook over 40 emulated chassis, with forks 10 and forks 40,
# against the same work done by the tool's commit in a shell loop (one chassis after another,
# and all 40 at once). Each timed run moves the four planned streams of every chassis to a
# new port (four keys written per chassis); the floor is one chassis's commit alone, timed
# in the same run. Runs inside the private network namespace (scripts/bench fleet).
#   fleet_bench.sh BUILD_DIR [rounds]
set -euo pipefail
[[ -n "${QVR_TRACE:-}" ]] && set -x
build="$(realpath "$1")"
rounds="${2:-1}"
source_dir="$(cd "$(dirname "$0")/.." && pwd)"
tool="$build/src/QVRNetConfigurationTool"
work="$(mktemp -d)"

export LC_ALL=C.UTF-8 ANSIBLE_NOCOLOR=1 ANSIBLE_HOME="$work/home" ANSIBLE_LOCAL_TEMP="$work/tmp"
export ANSIBLE_COLLECTIONS_PATH="$source_dir/ansible" ANSIBLE_LOCALHOST_WARNING=0
export PATH="$build/src:$PATH"

source "$source_dir/scripts/emulator-session.sh"
start_emulator "$build" --chassis 40 >/dev/null  # not its 80 lines of listening ports
trap 'kill "$EMULATOR_PID" 2>/dev/null; wait 2>/dev/null || true; rm -rf "$work"' EXIT

cp -r "$source_dir/ansible/examples" "$work/plan"
"$source_dir/scripts/fleet-inventory" 40 >"$work/plan/inventory.yml"
cd "$work/plan"
# Each host and its chassis's address, from the inventory.
hosts=() addresses=()
while read -r host address; do
  hosts+=("$host") addresses+=("$address")
done < <(sed -nE 's/^ +(enc-[a-z0-9]+): \{ansible_host: ([0-9.]+),.*/\1 \2/p' inventory.yml)

# The plan applied once (untimed), and each host's document at both ports, as the playbook
# renders it, for the shell loops.
ansible-playbook -i inventory.yml site.yml -f 40 >/dev/null
mkdir -p docs
for port in 5000 6000; do
  ansible encoders -i inventory.yml -f 40 -e stream_port=$port -m ansible.builtin.copy \
    -a "content={{ chassis_config }} dest=$work/plan/docs/{{ inventory_hostname }}-$port.json" >"$work/docs.out" ||
    { cat "$work/docs.out" >&2; exit 1; }
done

now() { date +%s.%N; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.1f", a / b }'; }
port=5000
next_port() { port=$((port == 5000 ? 6000 : 5000)); }
time_of() {  # runs "$@", prints its wall time in seconds
  local start
  start="$(now)"
  "$@" >/dev/null 2>&1
  awk -v a="$(now)" -v b="$start" 'BEGIN { printf "%.2f", a - b }'
}
commit() { "$tool" -i "${addresses[$1]}" -p 5442 --commit "docs/${hosts[$1]}-$port.json" --no-discovery; }
loop_each() { for k in "${!hosts[@]}"; do commit "$k" || return 1; done; }
loop_all() {
  for k in "${!hosts[@]}"; do commit "$k" & done
  wait
}
one() { commit 0; }
playbook() { ansible-playbook -i inventory.yml site.yml -f "$1" -e stream_port=$port; }

printf '%-44s %10s %8s\n' "fleet of 40 chassis, 4 keys each" "wall (s)" "x floor"
for _ in $(seq "$rounds"); do
  next_port; floor="$(time_of one)"
  next_port; one >/dev/null 2>&1  # enc-a1 back at the fleet's port
  printf '%-44s %10.2f %8s\n' "floor: one chassis's commit alone" "$floor" 1.0
  for run in "loop_each" "loop_all" "playbook 10" "playbook 40"; do
    next_port
    t="$(time_of $run)"
    case "$run" in
      loop_each) what="shell loop, one chassis after another" ;;
      loop_all) what="shell loop, all 40 at once (&, wait)" ;;
      *) what="ansible-playbook, forks ${run#playbook }" ;;
    esac
    printf '%-44s %10.2f %8s\n' "$what" "$t" "$(ratio "$t" "$floor")"
  done
done
