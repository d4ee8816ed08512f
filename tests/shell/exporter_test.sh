#!/usr/bin/env bash
# qvr-exporter judged by tools we did not write: a real Prometheus server (Debian prometheus)
# finds 20 emulated chassis through the exporter's /sd and scrapes each through /probe with
# the standard relabelling; its HTTP API's answers are checked against what the chassis hold
# (two inputs without signal, card 3 absent, one stream enabled, read back with the tool).
# promtool checks a probe's exposition, the example configuration and the rules' unit tests.
# A dead address and a chassis another client holds answer within the probe time-out, as
# qvr_up 0 and qvr_busy 1.
#   exporter_test.sh EXPORTER TOOL EMULATOR SOURCE_DIR
set -euo pipefail
exporter="$(realpath "$1")" tool="$(realpath "$2")" emulator="$(realpath "$3")" source="$(realpath "$4")"
if ! command -v prometheus >/dev/null || ! command -v promtool >/dev/null; then
  echo "prometheus is not installed (Debian prometheus): the exporter's test is skipped"
  exit 77
fi
# Its own namespace: the chassis, the exporter and Prometheus take fixed addresses and ports.
source "$source/tests/shell/shell_test.sh"
own_namespace "$source" "$0" "$@"
test_lines exporter_test

work="$(mktemp -d)"
trap 'kill ${EMULATOR_PIDS:-} ${exporter_pid:-} ${prometheus_pid:-} ${holder:-} ${echo_pid:-} ${burst_pids:-} ${web_pid:-} 2>/dev/null || true; wait 2>/dev/null || true; rm -rf "$work"' EXIT
source "$source/tests/shell/emulator_ready.sh"

step "chassis"
start_emulator_logged "$work/fleet.log" "$emulator" --chassis 20 --absent-cards 8 --input 2=none --input 7=none ||
  fail "the fleet did not start"
start_emulator_logged "$work/held.log" "$emulator" --port100m 127.0.0.100:5442 --port1g 127.0.0.101:5442 --mac 02:5a:7e:00:99:01 \
  --hold-lapse-ms 0 -v || fail "the held chassis did not start"
# A chassis of its own process, killed later: it must stay a target, and its alert fire.
start_emulator_logged "$work/doomed.log" "$emulator" --port100m 127.0.0.110:5442 --port1g 127.0.0.111:5442 \
  --mac 02:5a:7e:00:98:01 || fail "the doomed chassis did not start"
doomed_pid=$EMULATOR_PID
# Chassis 0 streams channel 0 (its input has a signal, so its lamp lights).
printf '[stream 0]\nenabled = 1\n' >"$work/stream.doc"
"$tool" -i 127.0.0.2 -p 5442 --commit "$work/stream.doc" >/dev/null || fail "the stream was not enabled"
# What chassis 1 holds for its stream 5, as the tool reads it.
read -r destination port protocol < <("$tool" -i 127.0.0.4 -p 5442 --checkout - --json | python3 -c '
import json, sys
s = json.load(sys.stdin)["streams"]["5"]
print(s["destination"], s["port"], s["protocol"])')

start_exporter() {
  "$exporter" --web.listen-address=127.0.0.1:9752 --probe.timeout=8s --probe.exclusive-wait=1s \
    --sd.refresh-interval=2s --sd.state-file="$work/state/targets.json" 2>>"$work/exporter.log" &
  exporter_pid=$!
  for _ in $(seq 500); do curl -sf http://127.0.0.1:9752/ >/dev/null && break; sleep 0.02; done
}
start_exporter

step "one probe, checked by promtool"
curl -sf 'http://127.0.0.1:9752/probe?target=127.0.0.2:5442' >"$work/probe.txt" || fail "no probe"
promtool check metrics <"$work/probe.txt" || { cat "$work/probe.txt" >&2; fail "promtool: the exposition"; }
for line in 'qvr_up 1' 'qvr_busy 0' 'qvr_card_present{card="3"} 0' 'qvr_card_present{card="2"} 1' \
    'qvr_channel_input_present{channel="2"} 0' 'qvr_channel_input_present{channel="0"} 1' \
    'qvr_channel_streaming{channel="0"} 1' 'qvr_stream_enabled{channel="0"} 1' 'qvr_stream_enabled{channel="1"} 0' \
    'qvr_link_speed_bytes_per_second{port="100m"} 12500000' 'qvr_chassis_info{mac="02:5a:7e:00:00:01",model="QVR5240"} 1' \
    'qvr_channel_input_info{channel="1",height="720",rate="50",scan="p",width="1280"} 1'; do
  grep -qxF "$line" "$work/probe.txt" || { cat "$work/probe.txt" >&2; fail "probe: no line $line"; }
done
grep -q 'qvr_channel_streaming{channel="12"}' "$work/probe.txt" && fail "probe: a channel of the absent card"

step "a configured bitrate, in bytes per second"
"$tool" -i 127.0.0.6 -p 5442 -C 1 -P 0 -L 40 -H 1280 -V 720 -I 1.5 -B 4000 -F 50 >/dev/null || fail "the advanced format"
curl -sf 'http://127.0.0.1:9752/probe?target=127.0.0.6:5442' | grep -qx 'qvr_channel_bitrate_bytes_per_second{channel="1"} 500000' ||
  fail "no bitrate of 4000 kbit/s as 500000 bytes/s"

step "/sd's labels name each port's own address"
curl -sf http://127.0.0.1:9752/sd | python3 -c '
import json, sys
g = {x["targets"][0]: x["labels"] for x in json.load(sys.stdin)}
l = g["127.0.0.3:5442"]
assert l["__meta_qvr_address_100m"] == "127.0.0.2:5442" and l["__meta_qvr_address_1g"] == "127.0.0.3:5442", l
assert l["__meta_qvr_mac"] == "02:5a:7e:00:00:01", l' || fail "/sd labels"

step "the next probe is light and keeps the configuration"
curl -sf 'http://127.0.0.1:9752/probe?target=127.0.0.2:5442' >"$work/probe2.txt" || fail "no second probe"
promtool check metrics <"$work/probe2.txt" || fail "promtool: the second exposition"
for line in 'qvr_up 1' 'qvr_probe_complete 1' 'qvr_stream_enabled{channel="0"} 1' 'qvr_channel_streaming{channel="0"} 1' \
    'qvr_channel_input_info{channel="1",height="720",rate="50",scan="p",width="1280"} 1'; do
  grep -qxF "$line" "$work/probe2.txt" || { cat "$work/probe2.txt" >&2; fail "second probe: no line $line"; }
done
grep -qE '^qvr_config_age_seconds [0-9.e+-]+$' "$work/probe2.txt" || fail "second probe: no configuration age"
# The families of both probes are the same.
[[ "$(grep -v '^#' "$work/probe.txt" | sed -E 's/[ {].*//' | sort -u | grep -v config_age)" == \
   "$(grep -v '^#' "$work/probe2.txt" | sed -E 's/[ {].*//' | sort -u | grep -v config_age)" ]] || fail "second probe: other families"

step "a dead address and a held chassis, within the probe time-out"
timed_probe() {  # timed_probe TARGET OUT: the probe's body in OUT, its seconds on stdout
  curl -sf -o "$2" -w '%{time_total}' "http://127.0.0.1:9752/probe?target=$1" || fail "probe of $1: HTTP error"
}
dead_s="$(timed_probe 127.0.0.99 "$work/dead.txt")"
grep -qx 'qvr_up 0' "$work/dead.txt" || fail "dead: not qvr_up 0"
# A scrape's own time-out shortens the probe's, half a second inside it.
curl -sf -o /dev/null -H 'X-Prometheus-Scrape-Timeout-Seconds: 3' 'http://127.0.0.1:9752/probe?target=127.0.0.98' ||
  fail "the probe with a scrape time-out"
grep -q 'target=127.0.0.98:5442 .*timeout_ms=2500' "$work/exporter.log" || { grep 127.0.0.98 "$work/exporter.log" >&2; fail "a 3 s scrape: not a 2.5 s probe"; }
# A look at the chassis while it is free, then the holder: a checkout killed while it holds
# the main board and card 0 (the chassis never lets a silent hold lapse).
curl -sf 'http://127.0.0.1:9752/probe?target=127.0.0.100' >/dev/null || fail "the free look: HTTP error"
taken='card 0 monopolize write 0x0000 = 01 (exclusive access taken by'
before="$(grep -cF "$taken" "$work/held.log" || true)"  # the free look's own take
"$tool" -i 127.0.0.100 -p 5442 --checkout - >/dev/null 2>&1 &
holder=$!
for _ in $(seq 3000); do
  (("$(grep -cF "$taken" "$work/held.log" || true)" > before)) && break
  sleep 0.01
done
kill -KILL "$holder" 2>/dev/null || true
wait "$holder" 2>/dev/null || true
held_s="$(timed_probe 127.0.0.100 "$work/held.txt")"
grep -qx "qvr_up 1" "$work/held.txt" && grep -qx "qvr_busy 1" "$work/held.txt" || { cat "$work/held.txt" >&2; fail "held: not busy"; }
grep -qx 'qvr_card_present{card="0"} 1' "$work/held.txt" || fail "held: the presence, which needs no hold"
# What the free look read stays, marked as not read now.
for line in 'qvr_probe_complete 0' 'qvr_stream_enabled{channel="1"} 0' 'qvr_channel_input_present{channel="0"} 1'; do
  grep -qxF "$line" "$work/held.txt" || { cat "$work/held.txt" >&2; fail "held: no line $line"; }
done
# The bound only guards a hang: the probe's time-out is 8 s.
python3 -c "import sys; sys.exit(0 if float('$dead_s') < 10 and float('$held_s') < 10 else 1)" ||
  fail "dead ${dead_s} s, held ${held_s} s: not within the probe time-out"

step "TLS and basic auth from a web configuration file"
openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj "/CN=127.0.0.1" -keyout "$work/web.key" -out "$work/web.crt" \
  >/dev/null 2>&1 || fail "openssl: no test certificate"
hash="$(python3 -W ignore -c 'import crypt; print(crypt.crypt("s3cret", crypt.mksalt(crypt.METHOD_BLOWFISH, rounds=16)))')"
printf 'tls_server_config:\n  cert_file: %s\n  key_file: %s\nbasic_auth_users:\n  prometheus: %s\n' \
  "$work/web.crt" "$work/web.key" "$hash" >"$work/web.yml"
"$exporter" --web.listen-address=127.0.0.1:9753 --web.config.file="$work/web.yml" --sd.state-file= 2>>"$work/exporter.log" &
web_pid=$!
for _ in $(seq 500); do curl -s --cacert "$work/web.crt" -o /dev/null https://127.0.0.1:9753/ && break; sleep 0.02; done
code() { curl -s --cacert "$work/web.crt" -o /dev/null -w '%{http_code}' "$@"; }
[[ "$(code https://127.0.0.1:9753/metrics)" == 401 ]] || fail "web: no credentials, not 401"
[[ "$(code -u prometheus:wrong https://127.0.0.1:9753/metrics)" == 401 ]] || fail "web: a wrong password, not 401"
[[ "$(code -u prometheus:s3cret https://127.0.0.1:9753/metrics)" == 200 ]] || fail "web: the right password, not 200"
curl -s --cacert "$work/web.crt" -u prometheus:s3cret https://127.0.0.1:9753/metrics | grep -q '^qvr_exporter_build_info' ||
  fail "web: no series over TLS"
curl -s -o /dev/null http://127.0.0.1:9753/metrics && fail "web: plain HTTP answered on the TLS port"
kill "$web_pid"
wait "$web_pid" 2>/dev/null || true
printf 'tls_server_config:\n  cert_file: %s\n' "$work/web.crt" >"$work/bad.yml"
"$exporter" --web.config.file="$work/bad.yml" 2>"$work/bad.err" && fail "web: a config without its key taken"
grep -q "tls_server_config needs cert_file and key_file" "$work/bad.err" || { cat "$work/bad.err" >&2; fail "web: the refusal"; }

step "a probe asks only the allowed networks"
for target in 255.255.255.255 239.255.255.250 8.8.8.8; do  # refused before anything is sent
  code="$(curl -s -o /dev/null -w '%{http_code}' "http://127.0.0.1:9752/probe?target=$target")"
  [[ "$code" == 403 ]] || fail "probe of $target: HTTP $code, not 403"
done

step "an echo service is no chassis"
python3 -c '
import socket
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(("127.0.0.120", 5442))
while True:
    data, peer = s.recvfrom(2048)
    s.sendto(data, peer)' &
echo_pid=$!
curl -sf 'http://127.0.0.1:9752/probe?target=127.0.0.120:5442' >"$work/echo.txt" || fail "echo: HTTP error"
grep -qx 'qvr_up 0' "$work/echo.txt" || { cat "$work/echo.txt" >&2; fail "echo: not qvr_up 0"; }
grep -q 'qvr_chassis_info' "$work/echo.txt" && fail "echo: described as a chassis"
kill "$echo_pid"

step "twenty probes of one chassis at once share one, and another chassis's probe goes on"
burst_pids=""
for n in $(seq 20); do
  curl -sf -o "$work/burst.$n" 'http://127.0.0.1:9752/probe?target=127.0.0.6:5442' &
  burst_pids="$burst_pids $!"
done
other_s="$(timed_probe 127.0.0.8 "$work/other.txt")"
for pid in $burst_pids; do wait "$pid" || fail "a probe of the burst: HTTP error"; done
burst_pids=""
for n in $(seq 20); do grep -qx 'qvr_up 1' "$work/burst.$n" || { cat "$work/burst.$n" >&2; fail "burst probe $n: not up"; }; done
grep -qx 'qvr_up 1' "$work/other.txt" || fail "the other chassis during the burst: not up"
python3 -c "import sys; sys.exit(0 if float('$other_s') < 10 else 1)" || fail "the other chassis took ${other_s} s"
# The chassis served fewer probes than it was asked for: the burst's probes were shared.
shared="$(curl -sf http://127.0.0.1:9752/metrics | sed -nE 's/^qvr_exporter_probes_shared_total ([0-9.e+]+)$/\1/p')"
python3 -c "import sys; sys.exit(0 if float('${shared:-0}') >= 1 else 1)" || fail "no probe of the burst was shared"

step "a hundred idle connections do not keep /metrics waiting"
# Each holds a worker until its read time-out; /metrics is answered while every one of them is
# still open, so no idle client's time-out had to pass first.
python3 - "$work/idle-metrics.txt" <<'PYTHON' || fail "idle connections kept /metrics waiting"
import select, socket, subprocess, sys
idle = [socket.create_connection(("127.0.0.1", 9752)) for _ in range(100)]
subprocess.run(["curl", "-sf", "-o", sys.argv[1], "http://127.0.0.1:9752/metrics"], check=True)
closed = [s for s in idle if select.select([s], [], [], 0)[0] and s.recv(1) == b""]
assert not closed, "%d idle connections were closed before /metrics answered" % len(closed)
PYTHON
grep -q '^qvr_exporter_probes_shared_total ' "$work/idle-metrics.txt" || fail "idle connections: /metrics is not the exporter's"

step "Prometheus scrapes the fleet through /sd"
# The shipped rules, their waits shortened for the test alone.
sed -E 's/^( +for: ).*/\15s/' "$source/monitoring/rules/qvr.rules.yml" >"$work/rules.yml"
cat >"$work/prometheus.yml" <<CONFIG
global:
  scrape_interval: 10s
  scrape_timeout: 9s
  evaluation_interval: 1s
rule_files:
  - $work/rules.yml
scrape_configs:
  - job_name: qvr
    metrics_path: /probe
    http_sd_configs:
      - url: http://127.0.0.1:9752/sd
        refresh_interval: 2s
    relabel_configs:
      - source_labels: [__address__]
        target_label: __param_target
      - source_labels: [__param_target]
        target_label: instance
      - target_label: __address__
        replacement: 127.0.0.1:9752
      - source_labels: [__meta_qvr_mac]
        target_label: chassis_mac
CONFIG
promtool check config "$work/prometheus.yml" >/dev/null || fail "promtool: the test's configuration"
promtool check config "$source/monitoring/prometheus.yml" >/dev/null || fail "promtool: monitoring/prometheus.yml"
prometheus --config.file="$work/prometheus.yml" --storage.tsdb.path="$work/tsdb" \
  --web.listen-address=127.0.0.1:9090 >"$work/prometheus.log" 2>&1 &
prometheus_pid=$!
# query PROMQL: the result as "labels value" lines, sorted.
query() {
  curl -sf --data-urlencode "query=$1" http://127.0.0.1:9090/api/v1/query | python3 -c '
import json, sys
for r in json.load(sys.stdin)["data"]["result"]:
    m = r["metric"]
    print(",".join(f"{k}={m[k]}" for k in sorted(m) if k != "__name__"), r["value"][1])' | sort
}
# All are in once Prometheus has a qvr_up of 1 for the 20 and the held chassis (which
# answers, busy); the test's time-out is the one bound. The checks read each series' last
# sample of the last 30 s, so that a scrape a loaded machine made late (its series marked
# stale) does not hide what the chassis hold.
up=""
until [[ "$up" == " 22" ]]; do
  sleep 0.2
  up="$(query 'count(qvr_up == 1)' 2>/dev/null || true)"
done
[[ "$(query 'qvr_busy == 1')" == "chassis_mac=02:5a:7e:00:99:01,instance=127.0.0.101:5442,job=qvr 1" ]] || fail "qvr_busy: $(query 'qvr_busy == 1')"

step "the series against the chassis"
# Every chassis of the fleet: card 3 absent; channels 2 and 7 without input, and 3 and 11 (the
# emulator's fourth port of each card has none by default).
[[ "$(query 'count(last_over_time(qvr_card_present{card="3",instance!~"127.0.0.1[01][01]:5442"}[30s]) == 0)')" == " 20" ]] || fail "card 3 not absent on all 20"
[[ "$(query 'count(last_over_time(qvr_channel_input_present{channel=~"2|3|7|11",instance!~"127.0.0.1[01][01]:5442"}[30s]) == 0)')" == " 80" ]] ||
  fail "channels 2, 3, 7 and 11 not without input on all 20"
[[ "$(query 'count(last_over_time(qvr_channel_input_present{instance!~"127.0.0.1[01][01]:5442"}[30s]) == 1)')" == " 160" ]] ||
  fail "not 8 inputs with signal on each of the 20: $(query 'count(qvr_channel_input_present == 1) by (instance)')"
# The stream the tool enabled, and its lamp, on chassis 0 alone.
[[ "$(query 'last_over_time(qvr_stream_enabled[30s]) == 1')" == "channel=0,chassis_mac=02:5a:7e:00:00:01,instance=127.0.0.3:5442,job=qvr 1" ]] ||
  fail "qvr_stream_enabled: $(query 'last_over_time(qvr_stream_enabled[30s]) == 1')"
[[ "$(query 'last_over_time(qvr_channel_streaming[30s]) == 1')" == "channel=0,chassis_mac=02:5a:7e:00:00:01,instance=127.0.0.3:5442,job=qvr 1" ]] ||
  fail "qvr_channel_streaming: $(query 'last_over_time(qvr_channel_streaming[30s]) == 1')"
# The destination the tool read (before Prometheus came) is the one the series says.
[[ "$(query 'last_over_time(qvr_stream_info{instance="127.0.0.5:5442",channel="5"}[30s])')" == \
   "channel=5,chassis_mac=02:5a:7e:00:00:02,destination=$destination,instance=127.0.0.5:5442,job=qvr,port=$port,protocol=$protocol 1" ]] ||
  fail "qvr_stream_info: $(query 'last_over_time(qvr_stream_info{instance="127.0.0.5:5442",channel="5"}[30s])')"
# Prometheus asks at the 1G port, and the probe says so.
[[ "$(query 'count(last_over_time(qvr_link_speed_bytes_per_second{port="1g"}[30s]) == 125000000)')" == " 22" ]] || fail "link speed: $(query 'qvr_link_speed_bytes_per_second')"

# The dashboard's cell per channel, as Prometheus evaluates it for chassis 0: channel 0
# streaming (3), channel 1 idle (0), channel 2 without input (0: not set to stream).
cells="$(python3 -c '
import json, sys
d = json.load(open(sys.argv[1]))
print(next(p for p in d["panels"] if p["title"] == "Channels")["targets"][0]["expr"].replace("$instance", "127.0.0.3:5442"))' \
  "$source/monitoring/grafana/qvr-fleet.json")"
# (An instant query, as the dashboard makes it: tried again while a late scrape hides it.)
for _ in $(seq 50); do
  [[ "$(query "$cells" | grep -E '^channel=(0|1|2) ')" == $'channel=0 3\nchannel=1 0\nchannel=2 0' ]] && break
  sleep 0.2
done
[[ "$(query "$cells" | grep -E '^channel=(0|1|2) ')" == $'channel=0 3\nchannel=1 0\nchannel=2 0' ]] ||
  fail "the dashboard's cells: $(query "$cells")"

step "a chassis that dies stays a target, and its alert fires"
kill "$doomed_pid"
wait "$doomed_pid" 2>/dev/null || true
for _ in $(seq 600); do
  [[ "$(query 'ALERTS{alertname="QvrChassisDown",alertstate="firing"}')" == *"instance=127.0.0.111:5442"* ]] && break
  sleep 0.2
done
[[ "$(query 'ALERTS{alertname="QvrChassisDown",alertstate="firing"}')" == *"instance=127.0.0.111:5442"* ]] ||
  fail "QvrChassisDown did not fire: $(query 'ALERTS')"
[[ "$(query 'up{instance="127.0.0.111:5442"}')" == *" 1" ]] || fail "the dead chassis left the targets"
curl -sf http://127.0.0.1:9752/sd | grep -qF '"127.0.0.111:5442"' || fail "/sd forgot the dead chassis"
curl -sf http://127.0.0.1:9752/metrics | grep -qx 'qvr_exporter_sd_answering 21' || fail "sd_answering is not 21"
curl -sf http://127.0.0.1:9752/metrics | grep -qx 'qvr_exporter_sd_targets 22' || fail "sd_targets is not 22"

step "the list outlives the exporter, and a chassis is forgotten by hand"
kill "$exporter_pid"
wait "$exporter_pid" 2>/dev/null || true
start_exporter
curl -sf http://127.0.0.1:9752/sd | grep -qF '"127.0.0.111:5442"' || fail "/sd lost the dead chassis across a restart"
answer="$(curl -s --data '' 'http://127.0.0.1:9752/sd/forget?target=127.0.0.111:5442')"
[[ "$answer" == "forgotten: 127.0.0.111:5442" ]] || fail "forget: $answer"
curl -sf http://127.0.0.1:9752/sd | grep -qF '"127.0.0.111:5442"' && fail "/sd still lists the forgotten chassis"
curl -sf http://127.0.0.1:9752/sd | grep -qF '"127.0.0.3:5442"' || fail "/sd lost a live chassis"

step "the rules' unit tests"
(cd "$source/monitoring/rules" && promtool test rules qvr.rules.test.yml) || fail "promtool test rules"
echo "exporter_test: passed in ${SECONDS} s"
