#!/usr/bin/env bash
# The collection README's examples as they stand (inventory, baseline, rollout, scan inventory),
# against simulated modules on the modules' own HTTP port 80:
#   readme-examples.sh TARNCTL TARNSIM
# run-playbooks.sh starts it in a network namespace of its own (unshare), where nothing else
# listens and only loopback exists. The module hosts get simulated modules' addresses and the
# gateways are this machine, from a second inventory; tarnctl is found on PATH, as the README
# expects; the cache folder of the rollout is moved into the test's folder with -e.
set -euo pipefail

tarnctl=$1
tarnsim=$2
here=$(cd "$(dirname "$0")" && pwd)
collection=$(cd "$here/../../ansible/ansible_collections/tarn/tools" && pwd)

ip link set lo up

work=$(mktemp -d)
sims=()
cleanup() {
  for pid in "${sims[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${sims[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

recap() {
  grep -E "^$2 +:" "$1" | tail -1
}

site=$work/site
python3 "$here/readme-examples.py" "$collection/README.md" "$site" --same-as "$collection/playbooks" \
  || fail "the README's examples"
for command in "ansible-playbook -i inventory/plant.yml baseline.yml --check --diff" \
  "ansible-playbook -i inventory/plant.yml rollout.yml --check --diff" \
  "ansible-inventory -i inventory/plant.tarn_scan.yml --graph"; do
  grep -qF "    $command" "$collection/README.md" || fail "the README no longer shows: $command"
done

declare -A address=([press-n1]=127.118.4.21 [press-n2]=127.118.4.22 [box-n1]=127.118.4.40
  [press-s1]=127.118.4.31 [press-s2]=127.118.4.32)
presses=(press-n1 press-n2 press-s1 press-s2)
modules=()
for host in "${presses[@]}"; do modules+=(--module "ip=${address[$host]},type=1.3,version=1.9"); done
"$tarnsim" --reboot-seconds 0.3 "${modules[@]}" --module "ip=${address[box-n1]},type=8.0" >"$work/sim.log" 2>&1 &
sims+=($!)
for _ in $(seq 100); do
  grep -q '^tarnsim ready' "$work/sim.log" && break
  kill -0 "${sims[-1]}" 2>/dev/null || break
  sleep 0.1
done
grep -q '^tarnsim ready' "$work/sim.log" || { cat "$work/sim.log" >&2; fail "tarnsim did not start"; }

mkdir -p "$site/files"
python3 "$here/make-boot-file.py" "$site/files/board-1.10.bin"
printf '<html>plant</html>\n' >"$work/index.htm"
"$tarnctl" bundle -o "$site/files/site.web" "$work/index.htm" >/dev/null
{
  echo "all:"
  echo "  vars:"
  echo "    ansible_python_interpreter: auto_silent"
  echo "  hosts:"
  for host in "${!address[@]}"; do echo "    $host: {tarn_address: ${address[$host]}}"; done
  echo "    gw-north.plant.example: {ansible_connection: local}"
  echo "    gw-south.plant.example: {ansible_connection: local}"
} >"$work/here.yml"

export PATH=$(dirname "$tarnctl"):$PATH
cache=$work/gateway-cache
playbook() {
  (cd "$site" && ansible-playbook -i inventory/plant.yml -i "$work/here.yml" "$@")
}
version_of() {
  "$tarnctl" info "${address[$1]}" --json | python3 -c 'import json, sys; print(json.load(sys.stdin)["settings"]["version"])'
}

echo "== README: baseline, check, apply, again"
playbook baseline.yml --check --diff | tee "$work/baseline-check.log"
for host in "${presses[@]}"; do
  recap "$work/baseline-check.log" "$host" | grep -q "changed=1 .*failed=0" || fail "check: $host would not change"
done
playbook baseline.yml | tee "$work/baseline.log"
playbook baseline.yml | tee "$work/baseline-again.log"
for host in "${presses[@]}"; do
  recap "$work/baseline.log" "$host" | grep -q "changed=1 .*failed=0" || fail "baseline: $host not changed"
  recap "$work/baseline-again.log" "$host" | grep -q "changed=0 .*failed=0" || fail "baseline again: $host changed"
done

echo "== README: rollout, check mode"
playbook rollout.yml --check --diff -e "firmware_dir=$cache" | tee "$work/rollout-check.log"
for host in "${presses[@]}"; do
  recap "$work/rollout-check.log" "$host" | grep -q "changed=[1-9].*failed=0" || fail "check: $host would not be flashed"
  [ "$(version_of "$host")" = 1.9 ] || fail "check mode flashed $host"
done
grep -q '^+firmware 1.10' "$work/rollout-check.log" || fail "check mode does not show the new firmware"
cmp "$cache/board-1.10.bin" "$site/files/board-1.10.bin" || fail "check mode left no firmware on the gateway"

echo "== README: rollout"
rm -rf "$cache"
playbook rollout.yml -e "firmware_dir=$cache" | tee "$work/rollout.log"
for host in "${presses[@]}"; do
  recap "$work/rollout.log" "$host" | grep -q "changed=[1-9].*failed=0" || fail "rollout: $host failed"
  [ "$(version_of "$host")" = 1.10 ] || fail "rollout: $host is not at 1.10"
done
# One batch, two gateways, two files: four copies, each to its own gateway.
[ "$(grep -cE "^(ok|changed): \[press-n1 -> gw-(north|south)[.]plant[.]example\] => \(item=\['gw-" "$work/rollout.log")" -eq 4 ] \
  || fail "the files were not copied once per gateway"
playbook rollout.yml -e "firmware_dir=$cache" | tee "$work/rollout-again.log"
for host in "${presses[@]}"; do
  recap "$work/rollout-again.log" "$host" | grep -q "changed=0 .*failed=0" || fail "rollout again: $host changed"
done

echo "== README: scan inventory"
# No eth1 here: the scan fails, and so does the source (with any_unparsed_is_failed, as the
# README advises for scheduled runs); a warning otherwise.
status=0
(cd "$site" && ANSIBLE_INVENTORY_ANY_UNPARSED_IS_FAILED=true ansible-inventory -i inventory/plant.tarn_scan.yml --graph) \
  >"$work/scan.log" 2>&1 || status=$?
cat "$work/scan.log"
[ "$status" -ne 0 ] || fail "a failed scan did not fail the inventory"
tr -s ' \n' '  ' <"$work/scan.log" | grep -q "tarn_scan: the scan failed: .*eth1" || fail "the inventory does not say why the scan failed"
echo "README examples passed"
