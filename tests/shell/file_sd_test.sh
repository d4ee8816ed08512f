#!/usr/bin/env bash
# The fleet's Ansible inventory as Prometheus file_sd targets: monitoring/inventory-to-file-sd
# over ansible-inventory's own reading of an inventory, its file checked by promtool within a
# scrape configuration that uses it.
#   file_sd_test.sh SOURCE_DIR
set -euo pipefail
source="$1"
if ! command -v ansible-inventory >/dev/null || ! command -v promtool >/dev/null; then
  echo "ansible-inventory or promtool is missing: the file_sd test is skipped"
  exit 77
fi
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
fail() { echo "file_sd_test: $*" >&2; exit 1; }

"$source/scripts/fleet-inventory" 4 >"$work/inventory.yml"
echo "        enc-b3: {ansible_host: 127.0.0.12, chassis_number: 3, qvr_port: 6000}" >>"$work/inventory.yml"
ANSIBLE_INVENTORY_UNPARSED_WARNING=False ansible-inventory -i "$work/inventory.yml" --list 2>/dev/null |
  "$source/monitoring/inventory-to-file-sd" >"$work/targets.json" || fail "no target list"
python3 - "$work/targets.json" <<'PY' || fail "the target list"
import json, sys
t = {g["labels"]["inventory_hostname"]: g for g in json.load(open(sys.argv[1]))}
assert sorted(t) == ["enc-a1", "enc-a2", "enc-b1", "enc-b2", "enc-b3"], sorted(t)
assert t["enc-b2"]["targets"] == ["127.0.0.8:5442"], t["enc-b2"]
assert t["enc-b3"]["targets"] == ["127.0.0.12:6000"], t["enc-b3"]
assert t["enc-a1"]["labels"]["inventory_groups"] == "studio_a", t["enc-a1"]
PY
cat >"$work/prometheus.yml" <<CONFIG
scrape_configs:
  - job_name: qvr-inventory
    metrics_path: /probe
    file_sd_configs:
      - files: [$work/targets.json]
    relabel_configs:
      - source_labels: [__address__]
        target_label: __param_target
      - source_labels: [__param_target]
        target_label: instance
      - target_label: __address__
        replacement: 127.0.0.1:9752
CONFIG
promtool check config "$work/prometheus.yml" >"$work/promtool.out" 2>&1 || { cat "$work/promtool.out" >&2; fail "promtool"; }
echo "file_sd: 5 hosts of the inventory as targets, checked by promtool"
