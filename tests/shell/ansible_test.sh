#!/usr/bin/env bash
# The Ansible collection run by the real engine (Debian ansible-core) against 20 emulated
# chassis, forks 10, in a network namespace of its own: the example channel plan applied
# (what differs is written, an unreachable chassis fails alone), check and diff mode, a second
# run that changes nothing, a refused value that sends nothing, a busy chassis, the info
# module, the modules' documentation as ansible-doc reads it, the collection's build, and
# ansible-test sanity where it runs offline.
#   ansible_test.sh TOOL EMULATOR SOURCE_DIR
set -euo pipefail
tool="$(realpath "$1")" emulator="$(realpath "$2")" source="$(realpath "$3")"
if ! command -v ansible-playbook >/dev/null; then
  echo "ansible-core is not installed (Debian ansible-core): the collection's test is skipped"
  exit 77
fi
# Its own namespace: the 20 chassis take fixed addresses that other tests may use.
if [[ -z "${QVR_ANSIBLE_NETNS:-}" ]]; then
  QVR_ANSIBLE_NETNS=1 exec env -u QVR_NETNS "$source/scripts/netns-run" bash "$0" "$@"
fi

work="$(mktemp -d)"
trap 'kill ${emulators:-} ${holder:-} 2>/dev/null || true; wait 2>/dev/null || true; rm -rf "$work"' EXIT
fail() { echo "ansible_test: $*" >&2; exit 1; }
step() { echo "ansible_test: $* (at ${SECONDS} s)"; }

export LC_ALL=C.UTF-8 ANSIBLE_NOCOLOR=1 ANSIBLE_FORCE_COLOR=0 ANSIBLE_DEPRECATION_WARNINGS=0
export ANSIBLE_COLLECTIONS_PATH="$source/ansible" ANSIBLE_HOME="$work/home"
export ANSIBLE_LOCAL_TEMP="$work/tmp" ANSIBLE_FORKS=10 ANSIBLE_LOCALHOST_WARNING=0
export PATH="$(dirname "$tool"):$PATH"

# start NAME OPTIONS...: an emulator, its traffic log in NAME.log, ready when this returns.
emulators=""
source "$source/tests/shell/emulator_ready.sh"
start() {
  local name="$1"
  shift
  start_emulator_logged "$work/$name.log" "$emulator" "$@" -v || fail "emulator $name did not start"
  emulators="$emulators $EMULATOR_PID"
}
start fleet --chassis 20
start held --port100m 127.0.0.100:5442 --port1g 127.0.0.101:5442 --delay-ms 5 --hold-lapse-ms 0

# The example's plan and variables, over an inventory of 20 chassis (chassis n at
# 127.0.0.(2+2n)) and one address where nothing answers.
cp -r "$source/ansible/examples" "$work/plan"
{
  "$source/scripts/fleet-inventory" 20
  echo "        enc-gone: {ansible_host: 127.0.0.99, chassis_number: 11}"
  echo "held:"
  echo "  hosts:"
  echo "    enc-held: {ansible_host: 127.0.0.100, chassis_number: 1}"
} >"$work/plan/inventory.yml"
cd "$work/plan"

# play NAME ARGS...: ansible-playbook site.yml, its output in NAME.out and its status in
# NAME.status; the recap as "host ok changed failed" lines in NAME.recap.
play() {
  local name="$1"
  shift
  local status=0
  ansible-playbook -i inventory.yml site.yml "$@" >"$work/$name.out" 2>&1 || status=$?
  echo "$status" >"$work/$name.status"
  sed -nE 's/^([a-z0-9-]+) +: ok=([0-9]+) +changed=([0-9]+) +unreachable=[0-9]+ +failed=([0-9]+).*/\1 \2 \3 \4/p' \
    "$work/$name.out" | sort >"$work/$name.recap"
}
# expect_recap NAME OK CHANGED: every chassis of the fleet so, enc-gone failed alone.
expect_recap() {
  local name="$1" ok="$2" changed="$3" expected=""
  for studio in a b; do
    for i in $(seq 10); do expected+="enc-$studio$i $ok $changed 0"$'\n'; done
  done
  expected+="enc-gone 0 0 1"$'\n'
  if ! diff <(printf '%s' "$expected" | sort) "$work/$name.recap"; then
    cat "$work/$name.out" >&2
    fail "$name: the recap differs"
  fi
  [[ "$(cat "$work/$name.status")" == 2 ]] || fail "$name: ansible-playbook ended with $(cat "$work/$name.status")"
}
sent_to() { grep -c "to $1:5442 " "$work/fleet.log" || true; }

# 1. The plan applied: every chassis changed, the unreachable one fails in the tool's words.
step "1"
play apply
expect_recap apply 1 1
grep -q 'fatal: \[enc-gone\]: FAILED! => .*"msg": "QVRNetConfigurationTool: chassis 127.0.0.99:5442 did not answer its probes"' \
  "$work/apply.out" || fail "apply: enc-gone's failure is not the tool's words"
# What landed on the first chassis, read by the tool itself.
"$tool" -i 127.0.0.2 -p 5442 --checkout - --json --no-discovery >"$work/enc-a1.json"
python3 - "$work/enc-a1.json" <<'EOF'
import json, sys
d = json.load(open(sys.argv[1]))
for n in range(4):
    c, s = d['channels'][str(n)], d['streams'][str(n)]
    name = 'lobby' if n == 0 else 'enc-a1-%d' % n  # enc-a1's host_vars name channel 0
    got = (c['name'], c['program_number'], c['mute'], s['enabled'], s['destination'], s['port'], s['protocol'])
    want = (name, 10 + n + 1, False, True, '239.10.1.%d' % n, 5000, 'rtp')
    assert got == want, (n, got, want)
assert d['channels']['4']['name'] == 'HDMI000114', 'a channel outside the plan was written'
assert d['streams']['4']['enabled'] is False, 'a stream outside the plan was written'
EOF

# 2. Check mode with diff mode, a new port: each chassis would change, shows its four streams'
step "2"
# ports before and after, and nothing is written.
play check --check --diff -e stream_port=6000
expect_recap check 1 1
[[ "$(grep -c '^-port = 5000$' "$work/check.out")" == 80 && "$(grep -c '^+port = 6000$' "$work/check.out")" == 80 ]] ||
  { cat "$work/check.out" >&2; fail "check: the diff does not show 4 ports on each of 20 chassis"; }
grep -q '^-port = 5000$' <(sed -n '/^--- before: 127.0.0.2:5442 (chassis)$/,/^changed: \[enc-a1\]$/p' "$work/check.out") ||
  fail "check: enc-a1's diff is not headed with its chassis"

# 3. The plan again: nothing differs, nothing is written (check mode wrote nothing either).
step "3"
play again
expect_recap again 1 0

# 4. A refused value fails before anything is sent to its chassis.
step "4"
before="$(sent_to 127.0.0.6)"
play refused -l enc-a3 -e stream_port=70000
grep -q 'fatal: \[enc-a3\]: FAILED! => .*"msg": "QVRNetConfigurationTool: -: stream 0 port \\"70000\\": expected' "$work/refused.out" ||
  { cat "$work/refused.out" >&2; fail "refused: not failed in the tool's words"; }
[[ "$(sent_to 127.0.0.6)" == "$before" ]] || fail "refused: datagrams were sent to the chassis"

# 5. A chassis another client holds fails as busy, in the tool's words.
step "5"
# The holder is a checkout killed while it reads the cards, so that it dies holding the main
# board and card 0, and this chassis never lets a silent hold lapse. (A checkout reads the
# main board and the cards in turns, and the chassis is free between them.)
"$tool" -i 127.0.0.100 -p 5442 --checkout - --no-discovery >/dev/null 2>&1 &
holder=$!
card_taken="card 0 monopolize write 0x0000 = 01 (exclusive access taken by"
for _ in $(seq 3000); do
  grep -qF "$card_taken" "$work/held.log" && break
  sleep 0.01
done
kill -KILL "$holder" 2>/dev/null || true
wait "$holder" 2>/dev/null || true
grep -qF "$card_taken" "$work/held.log" || fail "held: the holder did not take card 0"
[[ "$(grep 'main board monopolize write' "$work/held.log" | tail -1)" == *"(exclusive access taken by"* ]] ||
  fail "held: the holder let the main board go before it was killed"
set +e
ansible enc-held -i inventory.yml -m qvr.encoder.chassis \
  -a '{"address": "127.0.0.100", "wait": 0, "config": {"channels": {"0": {"mute": true}}}}' >"$work/held.out" 2>&1
held_status=$?
set -e
[[ "$held_status" == 2 ]] && grep -q '"msg": "QVRNetConfigurationTool: chassis 127.0.0.100:5442 is busy: another client holds exclusive access"' \
  "$work/held.out" || { cat "$work/held.out" >&2; fail "held: not failed as busy"; }

# 6. The info module: the document as committed, and the chassis's health.
step "6"
ansible enc-a1 -i inventory.yml -m qvr.encoder.chassis_info -a "address=127.0.0.2 tool=$tool" >"$work/info.out" 2>&1 ||
  { cat "$work/info.out" >&2; fail "info: failed"; }
python3 - "$work/info.out" <<'EOF'
import json, sys
text = open(sys.argv[1]).read()
r = json.loads(text[text.index('{'):])
assert r['changed'] is False
assert r['config']['channels']['0']['name'] == 'lobby' and r['config']['streams']['1']['port'] == 5000
assert 'facts' not in r['config']['channels']['0']
health = r['health']
assert [c['present'] for c in health['cards']] == [True] * 4, health['cards']
ch = health['channels']
assert ch[0]['input'] == {'width': 1920, 'height': 1080, 'scan': 'progressive', 'frame_rate': 60}, ch[0]
assert ch[2]['input']['scan'] == 'interlaced' and ch[3]['input'] is None, (ch[2], ch[3])
assert ch[0]['mac'] == '02:5a:7e:00:01:10', ch[0]
assert ch[0]['lamp_lit'] is True and ch[3]['lamp_lit'] is False, (ch[0], ch[3])  # streaming, and no input
EOF

# 7. The documentation: ansible-doc reads it, and its options are those the module declares.
step "7"
for module in chassis chassis_info; do
  ansible-doc -t module "qvr.encoder.$module" >"$work/doc.txt" 2>&1 || { cat "$work/doc.txt" >&2; fail "ansible-doc $module"; }
done
ansible-doc -t module --json qvr.encoder.chassis qvr.encoder.chassis_info >"$work/doc.json"
# The interpreter ansible-core runs in, which imports it.
python="$(sed -n '1s/^#! *//p' "$(command -v ansible-doc)")"
PYTHONPATH="$source/ansible" $python - "$work/doc.json" <<'EOF'
import importlib, json, sys, yaml
docs = json.load(open(sys.argv[1]))
for name in ('chassis', 'chassis_info'):
    module = importlib.import_module('ansible_collections.qvr.encoder.plugins.modules.' + name)
    declared = module.module_options()
    doc = docs['qvr.encoder.' + name]
    options = doc['doc']['options']
    assert set(options) == set(declared), (name, set(options) ^ set(declared))
    for option, d in declared.items():
        o = options[option]
        assert o['type'] == d['type'], (name, option)
        assert o.get('required', False) == d.get('required', False), (name, option)
        assert o.get('default') == d.get('default'), (name, option)
    assert doc['return'], name
    for task in yaml.safe_load(doc['examples']):
        args = task.get('qvr.encoder.' + name)
        if args is not None:
            assert set(args) <= set(declared), (name, task['name'], set(args) - set(declared))
EOF
# The collection builds as Galaxy would publish it.
(cd "$work" && ansible-galaxy collection build "$source/ansible/ansible_collections/qvr/encoder" >"$work/build.out" 2>&1) ||
  { cat "$work/build.out" >&2; fail "ansible-galaxy collection build"; }
# (The listing goes to a file: grep -q stops reading at its match, and under pipefail tar's
# broken pipe would fail the check.)
version="$(sed -n 's/^version: *//p' "$source/ansible/ansible_collections/qvr/encoder/galaxy.yml")"
tar tzf "$work/qvr-encoder-$version.tar.gz" >"$work/built.txt"
grep -qx plugins/modules/chassis.py "$work/built.txt" || fail "the built collection lacks its module"

# 8. ansible-test sanity, every test of it that runs offline. The others (ansible-doc, import,
# pep8, pylint, runtime-metadata, validate-modules, yamllint) first install their own
# requirements from the Python package index into virtual environments; step 7 stands in for
# ansible-doc and validate-modules. ansible-test runs in a copy, as it writes its results
# inside the collection.
step "8"
copy="$work/sanity/ansible_collections/qvr/encoder"
mkdir -p "$copy" && cp -r "$source/ansible/ansible_collections/qvr/encoder/." "$copy"
version="$($python -c 'import sys; print("%d.%d" % sys.version_info[:2])')"
skips=()
for t in ansible-doc import pep8 pylint runtime-metadata validate-modules yamllint; do skips+=(--skip-test "$t"); done
(cd "$copy" && ansible-test sanity --local --python "$version" "${skips[@]}" >"$work/sanity.out" 2>&1) ||
  { cat "$work/sanity.out" >&2; fail "ansible-test sanity"; }
echo "ansible_test: passed"
