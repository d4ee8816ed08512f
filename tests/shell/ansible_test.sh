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
source "$source/tests/shell/shell_test.sh"
own_namespace "$source" "$0" "$@"
test_lines ansible_test

work="$(mktemp -d)"
trap 'kill ${emulators:-} ${holder:-} 2>/dev/null || true; wait 2>/dev/null || true; rm -rf "$work"' EXIT

export LC_ALL=C.UTF-8 ANSIBLE_NOCOLOR=1 ANSIBLE_FORCE_COLOR=0 ANSIBLE_DEPRECATION_WARNINGS=0
export ANSIBLE_COLLECTIONS_PATH="$source/ansible" ANSIBLE_HOME="$work/home"
export ANSIBLE_LOCAL_TEMP="$work/tmp" ANSIBLE_FORKS=10 ANSIBLE_LOCALHOST_WARNING=0
export PATH="$(dirname "$tool"):$PATH"
# The interpreter ansible-core runs in, which imports the collection's code.
python="$(sed -n '1s/^#! *//p' "$(command -v ansible-doc)")"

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
start held --port100m 127.0.0.100:5442 --port1g 127.0.0.101:5442 --mac 02:5a:7e:00:99:01 --delay-ms 5 --hold-lapse-ms 0
start maint --port100m 127.0.0.110:5442 --port1g 127.0.0.111:5442 --mac 02:5a:7e:00:99:02 --restart-ms 1500 -v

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
grep -q 'fatal: \[enc-gone\]: FAILED! => .*"msg": "chassis 127.0.0.99:5442 did not answer its probes"' \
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
    want = (name, n + 1, False, True, '239.10.1.%d' % n, 5000, 'rtp')
    assert got == want, (n, got, want)
assert d['channels']['4']['name'] == 'HDMI000114', 'a channel outside the plan was written'
assert d['streams']['4']['enabled'] is False, 'a stream outside the plan was written'
EOF

# 2. Check mode with diff mode, a new port: each chassis would change, shows its four streams'
step "2"
# ports before and after, and nothing is written.
play check --check --diff -e stream_port=6000
expect_recap check 1 1
# (before and after are dicts in the document's JSON form: Ansible shows them as JSON lines.)
[[ "$(grep -cE '^- +"port": 5000,?$' "$work/check.out")" == 80 && "$(grep -cE '^\+ +"port": 6000,?$' "$work/check.out")" == 80 ]] ||
  { cat "$work/check.out" >&2; fail "check: the diff does not show 4 ports on each of 20 chassis"; }
grep -qE '^- +"port": 5000,?$' <(sed -n '/^--- before: 127.0.0.2:5442 (chassis)$/,/^changed: \[enc-a1\]$/p' "$work/check.out") ||
  fail "check: enc-a1's diff is not headed with its chassis"

# 3. The plan again: nothing differs, nothing is written (check mode wrote nothing either).
step "3"
play again
expect_recap again 1 0

# 4. A refused value fails before the tool runs (the range is the tool's table's), and one the
# tool refuses before anything is sent to its chassis.
step "4"
before="$(sent_to 127.0.0.6)"
play refused -l enc-a3 -e stream_port=70000
grep -q 'fatal: \[enc-a3\]: FAILED! => .*"msg": "config.streams.0.port: 70000 is outside 0-65535' "$work/refused.out" ||
  { cat "$work/refused.out" >&2; fail "refused: not failed in Ansible's words"; }
play refused-by-tool -l enc-a3 -e stream_network=239.300
grep -q 'fatal: \[enc-a3\]: FAILED! => .*"msg": "stream 0 destination \\"239.300.3.0\\": not a dotted' \
  "$work/refused-by-tool.out" || { cat "$work/refused-by-tool.out" >&2; fail "refused: not failed in the tool's words"; }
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
[[ "$held_status" == 2 ]] && grep -q '"msg": "chassis 127.0.0.100:5442 is busy: another client holds exclusive access"' \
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

# 9. The inventory plugin: the fleet as discovery finds it, named by MAC, grouped, cached.
step "9"
cat >"$work/fleet.qvr.yml" <<INVENTORY
plugin: qvr.encoder.discovery
tool: $tool
hostname: "enc-{{ qvr_mac | replace(':', '') }}"
keyed_groups:
  - key: qvr_model
    prefix: model
groups:
  complete: qvr_cards | length == 4
compose:
  card_count: qvr_cards | length
cache: true
cache_plugin: ansible.builtin.jsonfile
cache_connection: $work/inventory-cache
INVENTORY
ansible-inventory -i "$work/fleet.qvr.yml" --list >"$work/inventory.json" 2>"$work/inventory.err" ||
  { cat "$work/inventory.err" >&2; fail "inventory: ansible-inventory failed"; }
python3 - "$work/inventory.json" <<'PYTHON'
import json, sys
inv = json.load(open(sys.argv[1]))
hosts = inv['qvr_chassis']['hosts']
assert len(hosts) == 22, hosts  # the fleet, the held chassis and the maintenance one
assert sorted(inv['model_QVR5240']['hosts']) == sorted(hosts) and sorted(inv['complete']['hosts']) == sorted(hosts)
v = inv['_meta']['hostvars']['enc-025a7e000001']
assert (v['ansible_host'], v['qvr_port'], v['qvr_address_100m'], v['qvr_cards'], int(v['card_count'])) == \
    ('127.0.0.3', 5442, '127.0.0.2', [0, 1, 2, 3], 4), v
assert inv['_meta']['hostvars']['enc-025a7e009901']['ansible_host'] == '127.0.0.101'
PYTHON
ls "$work/inventory-cache"/* >/dev/null 2>&1 || fail "inventory: nothing cached"

# 10. state: overridden and replaced, against chassis with streams outside the plan.
step "10"
# result OUT: the task's result in the one-line output of an ad hoc run ("localhost | CHANGED => {...}").
result() {
  python3 -c '
import json, sys
line = [l for l in open(sys.argv[1]) if l.startswith("localhost | ")][-1]
print(json.dumps(json.loads(line.split(" => ", 1)[1])))' "$1"
}
# module NAME ARGS-JSON [ansible options]: the chassis module on localhost, its result in
# NAME.json; its status returned.
module() {
  local name="$1" args="$2" status=0
  shift 2
  ansible localhost -o -m qvr.encoder.chassis -a "$args" "$@" >"$work/$name.out" 2>&1 || status=$?
  result "$work/$name.out" >"$work/$name.json" || { cat "$work/$name.out" >&2; fail "$name: no result"; }
  return "$status"
}
checkout() { "$tool" -i "$1" -p 5442 --checkout - --json >"$work/$2.json"; }
printf '[stream 6]\nenabled = 1\n[stream 9]\nenabled = 1\n' >"$work/extra.doc"
"$tool" -i 127.0.0.40 -p 5442 --commit "$work/extra.doc" >/dev/null || fail "overridden: streams outside the plan"
overridden='{"address": "127.0.0.40", "state": "overridden", "config": {"channels": {"0": {"name": "lobby", "program_number": 11}}, "streams": {"0": {"enabled": "yes", "destination": "239.10.1.0", "port": 5000, "protocol": "rtp"}}}}'
checkout 127.0.0.40 before-overridden
module overridden-check "$overridden" --check --diff || fail "overridden: check mode failed"
checkout 127.0.0.40 after-check
cmp -s "$work/before-overridden.json" "$work/after-check.json" || fail "overridden: check mode wrote"
module overridden "$overridden" || fail "overridden: failed"
module overridden-again "$overridden" || fail "overridden: the second run failed"
checkout 127.0.0.40 overridden-chassis
python3 - "$work" <<'PYTHON'
import json, sys
w = sys.argv[1]
check, done, again = (json.load(open('%s/%s.json' % (w, n))) for n in ('overridden-check', 'overridden', 'overridden-again'))
d = json.load(open(w + '/overridden-chassis.json'))
assert check['changed'] and check['before']['streams']['6'] == {'enabled': True}, check['before']
assert check['after']['streams']['9'] == {'enabled': False}, check
assert all(c.get('status') == 'planned' for c in check['changes']), check['changes'][:3]
assert done['changed'] and [c for c in done['changes'] if c['status'] != 'written'] == [], done['changes']
assert again['changed'] is False and again['changes'] == [], again
enabled = sorted(int(n) for n, s in d['streams'].items() if s['enabled'])
assert enabled == [0], enabled  # the plan's streams 1-3 and the extra 6 and 9 disabled
c0, c1 = d['channels']['0'], d['channels']['1']
assert (c0['name'], c0['program_number'], c0['pid_pmt']) == ('lobby', 11, 262), c0
def default_name(channel):  # HDMI and the last three bytes of the channel's MAC, as -D names it
    return 'HDMI' + ''.join(channel['facts'].split('MAC ')[1].split(':')[3:6])
assert (c1['name'], c1['program_number'], c1['pid_video'], c1['mute']) == (default_name(c1), 2, 270, False), c1
PYTHON
replaced='{"address": "127.0.0.38", "state": "replaced", "config": {"channels": {"2": {"program_number": 9}}, "streams": {"1": {"port": 7000}}}}'
checkout 127.0.0.38 before-replaced
module replaced "$replaced" || fail "replaced: failed"
module replaced-again "$replaced" || fail "replaced: the second run failed"
checkout 127.0.0.38 replaced-chassis
python3 - "$work" <<'PYTHON'
import json, sys
w = sys.argv[1]
before, after = json.load(open(w + '/before-replaced.json')), json.load(open(w + '/replaced-chassis.json'))
assert json.load(open(w + '/replaced-again.json'))['changed'] is False
c2 = after['channels']['2']
name = 'HDMI' + ''.join(c2['facts'].split('MAC ')[1].split(':')[3:6])
assert (c2['program_number'], c2['name'], c2['pid_pmt'], c2['audio_code']) == (9, name, 282, 3), c2
assert after['channels']['3'] == before['channels']['3'], 'a channel not given was touched'
s1 = after['streams']['1']
assert (s1['port'], s1['enabled'], s1['protocol'], s1['destination']) == \
    (7000, False, 'udp', before['streams']['1']['destination']), s1
assert after['streams']['2'] == before['streams']['2'], 'a stream not given was touched'
PYTHON
# The defaults are the tool's: after -D, replacing channel 5 with nothing given writes nothing.
"$tool" -i 127.0.0.38 -p 5442 -C 5 -D >/dev/null || fail "replaced: -D"
module replaced-defaults '{"address": "127.0.0.38", "state": "replaced", "config": {"channels": {"5": {}}}}' ||
  fail "replaced: defaults failed"
python3 -c 'import json,sys; r=json.load(open(sys.argv[1])); assert r["changed"] is False, r["changes"]' \
  "$work/replaced-defaults.json" || fail "replaced: the collection's defaults are not what -D writes"

# 11. backup: the whole document before any change, as the tool checks it out.
step "11"
module backup "{\"address\": \"127.0.0.38\", \"backup\": true, \"backup_options\": {\"dir_path\": \"$work/backups\"}, \"config\": {\"channels\": {\"6\": {\"mute\": true}}}}" ||
  fail "backup: failed"
python3 - "$work" <<'PYTHON'
import json, sys
w = sys.argv[1]
r = json.load(open(w + '/backup.json'))
saved = json.load(open(r['backup_file']))
before = json.load(open(w + '/replaced-chassis.json'))  # channel 5 got -D since, the rest is as then
assert r['backup_file'].startswith(w + '/backups/127.0.0.38_5442_config.'), r['backup_file']
assert saved['channels']['6']['mute'] is False, 'the backup is not the chassis before'
assert dict((n, c) for n, c in saved['channels'].items() if n != '5') == \
    dict((n, c) for n, c in before['channels'].items() if n != '5'), 'the backup is not the chassis before'
assert r['changes'] == [{'key': 'channel 6 mute', 'before': False, 'after': True, 'status': 'written'}], r['changes']
PYTHON

# 12. maintenance: check mode sends nothing; a restart is seen by the chassis and waited for;
# a channel reset.
step "12"
maint() {
  ansible localhost -o -m qvr.encoder.maintenance -a "$1" "${@:2}" >"$work/maint.txt" 2>&1 ||
    { cat "$work/maint.txt" >&2; return 1; }
  result "$work/maint.txt" >"$work/maint.out"
}
sent_to_maint() { grep -c "to 127.0.0.110:5442 " "$work/maint.log" || true; }
before="$(sent_to_maint)"
maint '{"address": "127.0.0.110", "action": "restart"}' --check || fail "maintenance: check mode failed"
grep -q '"msg": "would restart the chassis"' "$work/maint.out" || fail "maintenance: check mode's words"
[[ "$(sent_to_maint)" == "$before" ]] || fail "maintenance: check mode sent datagrams"
maint '{"address": "127.0.0.110", "action": "restart"}' || fail "maintenance: restart failed"
grep -q 'chassis restarts (settings kept, exclusive access released)' "$work/maint.log" || fail "maintenance: no restart"
grep -qE '"answered_after": [0-9.]+' "$work/maint.out" && grep -q '"changed": true' "$work/maint.out" ||
  { cat "$work/maint.out" >&2; fail "maintenance: the restart was not waited for"; }
maint '{"address": "127.0.0.110", "action": "reset_channel", "channel": 5}' || fail "maintenance: reset failed"
grep -q '"msg": "reset channel 5: done"' "$work/maint.out" || fail "maintenance: the reset's words"
# A card reset resets that card, and no channel: the chassis notes the card restarting.
maint '{"address": "127.0.0.110", "action": "reset_card", "card": 2}' || fail "maintenance: card reset failed"
grep -q '"msg": "reset capture card 2: done"' "$work/maint.out" || fail "maintenance: the card reset's words"
grep -q 'card 2 restarts' "$work/maint.log" || fail "maintenance: card 2 was not reset"
grep -q 'card [013] restarts' "$work/maint.log" && fail "maintenance: another card was reset"

# 13. A tool that prints no JSON document fails the task, whatever its status; the table of
# value types the collection keeps agrees with the document's schema.
step "13"
printf '#!/bin/sh\ncat >/dev/null\nexit 0\n' >"$work/fake-tool" && chmod +x "$work/fake-tool"
if module fake "{\"address\": \"127.0.0.38\", \"tool\": \"$work/fake-tool\", \"config\": {}}"; then
  fail "fake tool: the task did not fail"
fi
grep -q 'printed no JSON document' "$work/fake.json" || { cat "$work/fake.json" >&2; fail "fake tool: not said"; }
PYTHONPATH="$source/ansible" "$python" - "$source/schema/chassis-document.schema.json" <<'PYTHON'
import json, sys
from ansible_collections.qvr.encoder.plugins.module_utils import qvr_tool as t
schema = json.load(open(sys.argv[1]))['$defs']
types = {}
for section in ('network', 'channel', 'stream'):
    for key, d in schema[section]['properties'].items():
        types[key] = d.get('type')
assert set(k for k, v in types.items() if v == 'boolean') == t.FLAG_KEYS, types
assert set(k for k, v in types.items() if v == 'integer') == t.NUMBER_KEYS, types
assert set(k for k, v in types.items() if v == 'number') == t.RATIO_KEYS, types
PYTHON

# 14. The collection's own integration target (tests/integration/targets/chassis), run as a
# role against one chassis of the fleet.
step "14"
printf -- '- hosts: localhost\n  gather_facts: false\n  roles: [chassis]\n' >"$work/integration.yml"
ANSIBLE_ROLES_PATH="$source/ansible/ansible_collections/qvr/encoder/tests/integration/targets" \
  ansible-playbook -i localhost, -c local -e qvr_address=127.0.0.36 -e ansible_python_interpreter="$python" "$work/integration.yml" >"$work/integration.out" 2>&1 ||
  { cat "$work/integration.out" >&2; fail "the integration target"; }
grep -qE '^localhost +: ok=6 +changed=2 +unreachable=0 +failed=0 +skipped=0 +rescued=0 +ignored=1' "$work/integration.out" ||
  { cat "$work/integration.out" >&2; fail "the integration target's recap"; }

# 15. docs/ansible.md's discovery inventory and overridden play, as written, from a folder of
# their own (check mode: the fleet's chassis 1 is enc-0002 by that inventory).
step "15"
mkdir -p "$work/doc-plays"
for file in encoders.qvr.yml overridden.yml; do
  sed -n "/^\$ cat $file\$/,/^\$ /p" "$source/docs/ansible.md" | sed '1d;$d' >"$work/doc-plays/$file"
  [[ -s "$work/doc-plays/$file" ]] || fail "docs/ansible.md: no $file"
done
(cd "$work/doc-plays" && ansible-playbook -i encoders.qvr.yml overridden.yml --check --diff >"$work/doc-plays.out" 2>&1) ||
  { cat "$work/doc-plays.out" >&2; fail "docs/ansible.md's overridden.yml does not run as written"; }
grep -qE '^enc-0002 +: ok=1 +changed=1 +unreachable=0 +failed=0' "$work/doc-plays.out" ||
  { cat "$work/doc-plays.out" >&2; fail "docs/ansible.md's overridden.yml: not run on enc-0002"; }

# 7. The documentation: ansible-doc reads it, and its options are those the module declares.
step "7"
for module in chassis chassis_info maintenance; do
  ansible-doc -t module "qvr.encoder.$module" >"$work/doc.txt" 2>&1 || { cat "$work/doc.txt" >&2; fail "ansible-doc $module"; }
done
ansible-doc -t inventory qvr.encoder.discovery >"$work/doc.txt" 2>&1 || { cat "$work/doc.txt" >&2; fail "ansible-doc discovery"; }
grep -q 'keyed_groups' "$work/doc.txt" || fail "ansible-doc discovery: no constructed options"
ansible-doc -t module --json qvr.encoder.chassis qvr.encoder.chassis_info qvr.encoder.maintenance >"$work/doc.json"
# The interpreter ansible-core runs in, which imports it.
python="$(sed -n '1s/^#! *//p' "$(command -v ansible-doc)")"
PYTHONPATH="$source/ansible" $python - "$work/doc.json" <<'EOF'
import importlib, json, sys, yaml
docs = json.load(open(sys.argv[1]))
for name in ('chassis', 'chassis_info', 'maintenance'):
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

# 8. ansible-test sanity, every one of its tests (validate-modules, pep8, pylint, yamllint and
# the import test included: scripts/ansible-sanity gives them Debian's packages in place of
# the package index), and the collection's unit tests (tests/unit) with pytest.
step "8"
"$source/scripts/ansible-sanity" "$work/sanity" >"$work/sanity.out" 2>&1 ||
  { cat "$work/sanity.out" >&2; fail "ansible-test sanity"; }
ran="$(grep -c '^Running sanity test' "$work/sanity.out" || true)"
skipped="$(grep -ci 'skipping sanity test' "$work/sanity.out" || true)"
grep -q '^Running sanity test "validate-modules"' "$work/sanity.out" || fail "sanity: validate-modules did not run"
echo "ansible_test: sanity ran $ran tests, $skipped skipped, none failed"
(cd "$source/ansible/ansible_collections/qvr/encoder" &&
  PYTHONPATH="$source/ansible" "$python" -m pytest -q -p no:cacheprovider tests/unit >"$work/units.out" 2>&1) ||
  { cat "$work/units.out" >&2; fail "the collection's unit tests"; }
tail -1 "$work/units.out"
echo "ansible_test: passed"
