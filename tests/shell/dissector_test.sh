#!/usr/bin/env bash
# The Wireshark dissector, read by tshark: captures of the tool's actions against the emulator
# (its --pcap), each datagram named, and what the dissector says of them compared with what
# the action did; malformed datagrams decode with expert info and no Lua error.
#   dissector_test.sh TOOL EMULATOR QVR_LUA
set -euo pipefail
source "$(dirname "$0")/emulator_ready.sh"
tool="$1" emulator="$2" lua="$3"
if ! command -v tshark >/dev/null; then
  echo "tshark is not installed (Debian tshark): the dissector's test is skipped"
  exit 77
fi
work="$(mktemp -d)"
trap 'kill "${emu:-0}" 2>/dev/null || true; rm -rf "$work"' EXIT
fail() { echo "dissector_test: $*" >&2; exit 1; }

# capture NAME ARGS...: the tool run with ARGS against a fresh emulator writing NAME.pcap
# (the emulator given the options in faults, if any).
faults=()
capture() {
  local name="$1"
  shift
  start_emulator_logged "$work/$name.log" "$emulator" --port100m 127.0.0.2:0 --port1g 127.0.0.3:0 \
    --pcap "$work/$name.pcap" "${faults[@]}"
  emu=$EMULATOR_PID
  port="$(sed -nE 's/^chassis 0 100M listening on 127\.0\.0\.2:([0-9]+)$/\1/p' "$work/$name.log")"
  [[ -n "$port" ]] || { cat "$work/$name.log" >&2; exit 1; }
  # A network file that keeps the chassis on the addresses it has.
  local port1g
  port1g="$(sed -nE 's/^chassis 0 1G listening on 127\.0\.0\.3:([0-9]+)$/\1/p' "$work/$name.log")"
  printf 'IP_1G = 127.0.0.3\nPort_1G = %s\nNetmask_1G = 255.0.0.0\nGateway_1G = 127.0.0.1\nDHCP = 0\nIP_100M = 127.0.0.2\nPort_100M = %s\nNetmask_100M = 255.0.0.0\nGateway_100M = 127.0.0.1\n' \
    "$port1g" "$port" >"$work/network.conf"
  "$tool" -i 127.0.0.2 -p "$port" "$@" >/dev/null 2>&1 || true
  kill -INT "$emu"
  wait "$emu" || true
  echo "$port" >"$work/$name.port"
}
# fields NAME TSHARK-ARGS...: tshark's fields of NAME.pcap (its Lua errors on standard error).
fields() {
  local name="$1"
  shift
  tshark -X "lua_script:$lua" -o "qvr.port:$(cat "$work/$name.port")" -r "$work/$name.pcap" "$@" 2>"$work/$name.err"
  if grep -qi "lua" "$work/$name.err"; then cat "$work/$name.err" >&2; fail "$name: a Lua error"; fi
}

capture write -C 5 -N lobby -n 42 --no-discovery
capture report -C 5 -G
capture lamps -Z
capture network -t --no-discovery
capture streaming -T --no-discovery
capture reset -d 5
capture card -r 1
printf '[capture]\nCapture_Num = 5\nIP = 239.1.1.5\nPort = 5000\nNull_Packed = 0\nNet_Protocol = 1\nEnable_Disanble = 1\n' \
  >"$work/streaming.conf"
capture apply -U "$work/streaming.conf" --no-discovery
capture restart -R
capture netapply -u "$work/network.conf"
capture discovery -c
faults=(--relay-always-busy)
capture stuck -d 5
faults=()

# Every datagram of every capture is named by the dissector, none left as bare UDP.
for name in write report lamps network streaming reset card apply restart netapply discovery stuck; do
  frames="$(fields "$name" -T fields -e frame.number | wc -l)"
  named="$(fields "$name" -Y 'qvr || qvr_discovery' -T fields -e frame.number | wc -l)"
  ((frames > 0)) || fail "$name: an empty capture"
  ((named == frames)) || fail "$name: $named of $frames datagrams decoded"
done

# What each of the other actions did, in tshark's words.
while IFS='|' read -r name text; do
  fields "$name" -T fields -e _ws.col.Info >"$work/$name.info"
  grep -qF "$text" "$work/$name.info" || fail "$name: no \"$text\""
done <<'CHECKS'
lamps|read request 0x401c lamps
network|read request 0x4004 mailbox data 0-3
network|read request 0x4008 mailbox data 4-7
network|[main board: read 6 at 0x0000 1G address]
network|[main board: read 8 at 0x0180 100M netmask]
streaming|[main board: read 1 at 0x00d1 channel 5 null packets]
streaming|channel 5 streaming enable]
reset|[card 1: write 1 at 0xff48 port 1 apply = 0]
card|[main board: write 1 at 0xff09 card reset = 1]
restart|write acknowledge 0x40ff restart
CHECKS

# The write: every mailbox write's processor, field and value, in order (exclusive access
# released and taken on the main board and the card, the channel block, its apply byte, the
# releases).
fields write -Y 'qvr.mailbox.command == "write" || qvr.mailbox.command == "monopolize write"' \
  -T fields -E separator='|' -e qvr.mailbox.processor -e qvr.mailbox.field -e qvr.mailbox.value >"$work/writes"
expected='main board|exclusive access switch|0
card 1|exclusive access switch|0
main board|exclusive access switch|1
card 1|exclusive access switch|1
card 1|port 1 name marker|96
card 1|port 1 name length|5
card 1|port 1 program name|"lobby"
card 1|port 1 program name|"l"
card 1|port 1 program name +1|"o"
card 1|port 1 program name +2|"b"
card 1|port 1 program name +3|"b"
card 1|port 1 program name +4|"y"
card 1|port 1 program name +5|""
card 1|port 1 program number|42
card 1|port 1 apply|0
card 1|exclusive access switch|0
main board|exclusive access switch|0'
diff <(echo "$expected") "$work/writes" || fail "write: the mailbox writes differ"

# Each request has its reply linked, with the time it took, and the relay's polls of card 1
# read not busy.
requests="$(fields report -Y 'qvr.direction == "to the chassis"' -T fields -e frame.number | wc -l)"
answered="$(fields report -Y 'qvr.response_in' -2 -T fields -e frame.number | wc -l)"
((requests > 0 && answered == requests)) || fail "report: $answered of $requests requests linked to a reply"
timed="$(fields report -Y 'qvr.time >= 0' -T fields -e qvr.time | wc -l)"
((timed == requests)) || fail "report: $timed of $requests replies with their response time"
polls="$(fields report -Y 'qvr.relay.busy == 0 && qvr.relay.card == 1' -T fields -e frame.number | wc -l)"
((polls > 0)) || fail "report: no relay poll of card 1"

# The network apply: the four blocks written on the main board, the 1G address first.
fields netapply -Y 'qvr.mailbox.command == "write"' -T fields -E separator='|' -e qvr.mailbox.field \
  -e qvr.mailbox.value >"$work/netapply"
grep -qF '1G address=127.0.0.3' "$work/netapply" || { cat "$work/netapply" >&2; fail "netapply: no 1G address"; }
grep -qF '100M netmask=255.0.0.0' "$work/netapply" || { cat "$work/netapply" >&2; fail "netapply: no 100M netmask"; }

# The restart: its word, as text.
[[ "$(fields restart -Y qvr.restart_word -T fields -e qvr.restart_word)" == "KHD_QGJW" ]] || fail "restart: no word"
# The streaming apply: channel 5's record and the channel update byte, written on the main board.
fields apply -Y 'qvr.mailbox.command == "write" && qvr.mailbox.processor == "main board"' -T fields \
  -E separator='|' -e qvr.mailbox.field -e qvr.mailbox.value >"$work/apply"
for text in 'channel 5 streaming destination=239.1.1.5' 'channel 5 streaming port|5000' 'channel update|5'; do
  grep -qF "$text" "$work/apply" || { cat "$work/apply" >&2; fail "apply: no \"$text\""; }
done

# A relay that stays busy: marked once it has read busy as often as the tool polls it.
stuck="$(fields stuck -Y qvr.expert.stuck -T fields -e frame.number | wc -l)"
((stuck >= 1)) || fail "stuck: the relay that stays busy is not marked"

# The report: the values its mailbox reads brought back, as the fields read.
fields report -Y qvr.mailbox.read_value -T fields -e _ws.col.Info >"$work/reads"
for text in '[read port 1 mute = 0]' '[read port 1 program number = 6]' '[read port 1 program name = "H"]'; do
  grep -qF "$text" "$work/reads" || { head -20 "$work/reads" >&2; fail "report: no \"$text\""; }
done

# Discovery: the request, and a reply from each port with its address and the chassis's MAC.
fields discovery -Y qvr_discovery -T fields -E separator='|' -e qvr_discovery.kind -e qvr_discovery.address \
  -e qvr_discovery.mac >"$work/discovery"
diff <(printf 'request||\nreply|127.0.0.2|02:5a:7e:00:00:01\nreply|127.0.0.3|02:5a:7e:00:00:01\n') "$work/discovery" ||
  fail "discovery: the datagrams differ"

# Malformed: a short datagram, an oversized one, and one with unknown direction bits.
python3 - "$work/bad.pcap" <<'PY'
import struct, sys
def datagram(payload, sport=40000, dport=5442):
    udp = struct.pack(">HHHH", sport, dport, 8 + len(payload), 0) + payload
    ip = struct.pack(">BBHHHBBH4s4s", 0x45, 0, 20 + len(udp), 0, 0, 1, 17, 0, bytes([127, 0, 0, 1]), bytes([127, 0, 0, 2]))
    return ip + udp
with open(sys.argv[1], "wb") as out:
    out.write(struct.pack("<IHHiIII", 0xA1B2C3D4, 2, 4, 0, 0, 65535, 228))
    bad = [datagram(b"\xc0\x00\x40"), datagram(b"\xc0\x00\x40\x00" + bytes(6)),
           datagram(b"\x00\x00\x40\x1c" + bytes(76)), datagram(b"\x40\x00\x40\x00" + bytes(60)),
           datagram(b"\xc0\x00\x40\x1c" + bytes(60), sport=5442, dport=40001),  # a reply nobody asked for
           datagram(b"\x00\x00\x40\x00" + b"\x39\x01\x00\x10" + bytes(56))]  # mailbox command 0x39
    for n, d in enumerate(bad):
        out.write(struct.pack("<IIII", 1000000000 + n, 0, len(d), len(d)) + d)
PY
echo 5442 >"$work/bad.port"
fields bad -T fields -e _ws.expert.message >"$work/experts"
for message in "Short register datagram" "Oversized register datagram" "Unknown direction bits" \
  "Reply to no request of this conversation" "Unknown mailbox command"; do
  grep -q "$message" "$work/experts" || { cat "$work/experts" >&2; fail "malformed: no \"$message\""; }
done
echo "dissector: every datagram of 12 captures named; writes, links, polls, discovery and malformed datagrams as expected"
