#!/usr/bin/env bash
# The collection against simulated modules on loopback, through the built tarnctl:
#   run-playbooks.sh TARNCTL TARNSIM
# Exits 77 (skipped) when ansible-playbook is not installed.
set -euo pipefail

tarnctl=$1
tarnsim=$2
here=$(cd "$(dirname "$0")" && pwd)
collections=$(cd "$here/../../ansible" && pwd)
netlab=$(cd "$here/../../scripts" && pwd)/netlab

if ! command -v ansible-playbook >/dev/null || ! command -v ansible-doc >/dev/null; then
  echo "ansible-playbook is not installed (scripts/setup installs it): skipped"
  exit 77
fi

work=$(mktemp -d)
sims=()
cleanup() {
  for pid in "${sims[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${sims[@]}"; do wait "$pid" 2>/dev/null || true; done
  if [ -n "${lab:-}" ]; then "$netlab" down "$lab" || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

stage() {
  echo "== [${SECONDS}s] $*"
}

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# Addresses of their own, apart from the other tests' modules and from another run of this test
# on the same machine (a fixed network was taken when two ran at once): picked by the PID.
net=127.$((2 + $$ % 250))
http_port=8080

# start_sim LOG ARGS...: one tarnsim, waited for until it is ready.
start_sim() {
  local log=$1
  shift
  "$tarnsim" --http-port "$http_port" --reboot-seconds 0.3 "$@" >"$log" 2>&1 &
  sims+=($!)
  for _ in $(seq 100); do
    grep -q '^tarnsim ready' "$log" && return 0
    kill -0 "${sims[-1]}" 2>/dev/null || break
    sleep 0.1
  done
  cat "$log" >&2
  fail "tarnsim did not start"
}

baseline_args=()
rollout_args=()
for n in 1 2 3; do baseline_args+=(--module "ip=$net.1.$n,type=1.3,version=1.9"); done
for n in $(seq 20); do rollout_args+=(--module "ip=$net.2.$n,type=1.3,version=1.9"); done
start_sim "$work/baseline.log" --trace "${baseline_args[@]}"
start_sim "$work/rollout.log" "${rollout_args[@]}"
start_sim "$work/silent.log" --module "ip=$net.3.1,type=1.3" --fault silent=8010 --fault silent=8004
# Boot files refused: a minimum version above the module's, a file name other than *.bin, a
# downgrade, a downgrade to another major number even when downgrades are allowed.
start_sim "$work/refused.log" --trace --module "ip=$net.5.1,type=1.3,version=1.5" \
  --module "ip=$net.5.2,type=1.3,version=1.9" --module "ip=$net.5.3,type=1.3,version=1.11" \
  --module "ip=$net.5.4,type=1.3,version=2.0"
# A boot file alone, on a module that takes it and on one that keeps its old firmware.
start_sim "$work/pages.log" --module "ip=$net.6.1,type=1.3,version=1.9"
start_sim "$work/kept.log" --module "ip=$net.6.2,type=1.3,version=1.9" --fault keep-firmware
start_sim "$work/moved.log" --module "ip=$net.7.1,type=1.3,version=1.9,stored-ip=$net.7.11"

# Firmware 1.10 for the 1.3 board, as the upgrader's files are laid out.
python3 "$here/make-boot-file.py" "$work/board-1.10.bin"
python3 "$here/make-boot-file.py" "$work/needs-1.9.bin" --minimum 1.9
cp "$work/board-1.10.bin" "$work/FW.BIN"
printf '<html>plant</html>\n' >"$work/index.htm"
printf 'body{}\n' >"$work/style.css"
"$tarnctl" bundle -o "$work/site.web" "$work/index.htm" "$work/style.css" >/dev/null

{
  echo "all:"
  echo "  vars:"
  echo "    ansible_connection: local"
  echo "    ansible_python_interpreter: auto_silent"
  echo "    tarnctl: $tarnctl"
  echo "    http_port: $http_port"
  echo "    boot_file: $work/board-1.10.bin"
  echo "    web_bundle: $work/site.web"
  echo "  children:"
  echo "    baseline:"
  echo "      hosts:"
  for n in 1 2 3; do echo "        press$n: {tarn_address: $net.1.$n}"; done
  echo "    rollout:"
  echo "      hosts:"
  for n in $(seq 20); do echo "        line$n: {tarn_address: $net.2.$n}"; done
  echo "    silent:"
  echo "      hosts:"
  echo "        mute1: {tarn_address: $net.3.1}"
  echo "    refused:"
  echo "      hosts:"
  echo "        minimum1: {tarn_address: $net.5.1, refused_boot: $work/needs-1.9.bin, refused_words: at least}"
  echo "        name1: {tarn_address: $net.5.2, refused_boot: $work/FW.BIN, refused_words: Wrong extension}"
  echo "        downgrade1: {tarn_address: $net.5.3, refused_boot: $work/board-1.10.bin, refused_words: downgrade}"
  echo "        major1: {tarn_address: $net.5.4, refused_boot: $work/board-1.10.bin, refused_allow_downgrade: true,"
  echo "                 refused_words: can not downgrade}"
  echo "    pages:"
  echo "      hosts:"
  echo "        alone1: {tarn_address: $net.6.1}"
  echo "        kept1: {tarn_address: $net.6.2, keeps_firmware: true}"
  echo "    moved:"
  echo "      hosts:"
  echo "        moved1: {tarn_address: $net.7.1, moves_to: $net.7.11}"
} >"$work/inventory.yml"

export ANSIBLE_COLLECTIONS_PATH=$collections
export ANSIBLE_FORCE_COLOR=0 ANSIBLE_NOCOLOR=1 ANSIBLE_HOST_KEY_CHECKING=0 ANSIBLE_RETRY_FILES_ENABLED=0
export ANSIBLE_LOCAL_TEMP=$work/tmp ANSIBLE_REMOTE_TEMP=$work/tmp ANSIBLE_HOME=$work/home
export ANSIBLE_FORKS=5 ANSIBLE_PIPELINING=1 PYTHONDONTWRITEBYTECODE=1 XDG_CACHE_HOME=$work/cache ANSIBLE_STDOUT_CALLBACK=default ANSIBLE_DISPLAY_SKIPPED_HOSTS=0

playbook() {
  ansible-playbook -i "$work/inventory.yml" "$@"
}

# recap LOG HOST: the host's line of the play recap.
recap() {
  grep -E "^$2 +:" "$1" | tail -1
}

stage "documentation"
ansible-doc tarn.tools.tarn_info tarn.tools.tarn_settings tarn.tools.tarn_firmware tarn.tools.tarn_web \
  >"$work/doc.txt" 2>&1 || { cat "$work/doc.txt"; fail "ansible-doc"; }
for module in tarn_info tarn_settings tarn_firmware tarn_web; do
  grep -qi "^> TARN.TOOLS.$module " "$work/doc.txt" || fail "ansible-doc shows no $module"
done
[ "$(grep -c '^RETURN VALUES' "$work/doc.txt")" -eq 4 ] || fail "ansible-doc shows no return values for some module"
[ "$(grep -c '^EXAMPLES' "$work/doc.txt")" -eq 4 ] || fail "ansible-doc shows no examples for some module"
ansible-doc -t inventory tarn.tools.tarn_scan >/dev/null || fail "ansible-doc tarn_scan"
ansible-galaxy collection build "$collections/ansible_collections/tarn/tools" --output-path "$work/galaxy" >/dev/null \
  || fail "ansible-galaxy collection build"
tar -xzf "$work"/galaxy/tarn-tools-*.tar.gz -C "$work/galaxy" MANIFEST.json CHANGELOG.md meta/runtime.yml \
  || fail "the collection's tarball lacks its manifest, changelog or runtime"
python3 - "$work/galaxy/MANIFEST.json" <<'PY' || fail "galaxy.yml is incomplete"
import json, sys
info = json.load(open(sys.argv[1]))['collection_info']
missing = [key for key in ('repository', 'documentation', 'issues', 'homepage') if not info.get(key)]
assert not missing, missing
PY

stage "check and diff before the baseline: nothing written"
before=$(wc -l <"$work/baseline.log")
playbook "$here/settings.yml" --check --diff | tee "$work/check.log"
grep -q '^-  *"baud": 9600' "$work/check.log" || fail "the diff does not show the old baud rate"
grep -q '^+  *"baud": 19200' "$work/check.log" || fail "the diff does not show the new baud rate"
for n in 1 2 3; do
  recap "$work/check.log" "press$n" | grep -q "changed=1 .*failed=0" || fail "check mode: press$n not reported as changing"
done
tail -n +"$((before + 1))" "$work/baseline.log" >"$work/check-trace.log"
grep -q " 8010 in  00 21" "$work/check-trace.log" || fail "check mode read nothing"
if grep -E " (8010 in  00 2[^1]|8004 in )" "$work/check-trace.log"; then
  fail "check mode sent a write"
fi

stage "baseline, first run"
playbook "$here/settings.yml" | tee "$work/first.log"
for n in 1 2 3; do
  recap "$work/first.log" "press$n" | grep -q "changed=1 .*failed=0" || fail "press$n not changed"
done

stage "baseline, second run"
playbook "$here/settings.yml" --diff | tee "$work/second.log"
for n in 1 2 3; do
  recap "$work/second.log" "press$n" | grep -q "changed=0 .*failed=0" || fail "second run changed press$n"
done

stage "settings tarnctl refuses or takes as they are, in check mode and for real"
for mode in --check ""; do
  before=$(wc -l <"$work/baseline.log")
  playbook "$here/settings-rules.yml" $mode | tee "$work/rules.log"
  recap "$work/rules.log" press2 | grep -q "failed=0 .*ignored=1" || fail "settings rules ($mode)"
  if [ "$mode" = --check ] && tail -n +"$((before + 1))" "$work/baseline.log" | grep -E " (8010 in  00 2[^1]|8004 in )"; then
    fail "check mode sent a write"
  fi
done
playbook "$here/web.yml" | tee "$work/web1.log"
recap "$work/web1.log" press1 | grep -q "changed=1 .*failed=0" || fail "web files not uploaded"
playbook "$here/web.yml" | tee "$work/web2.log"
recap "$work/web2.log" press1 | grep -q "changed=0 .*failed=0" || fail "web files uploaded again"

stage "refused boot files fail before anything is sent, in check mode too"
for mode in --check ""; do
  playbook "$here/refused.yml" $mode | tee "$work/refused-run.log"
  for host in minimum1 name1 downgrade1 major1; do
    recap "$work/refused-run.log" "$host" | grep -q "changed=0 .*failed=0 .*ignored=1" || fail "$host ($mode)"
  done
done
if grep -E " 8004 in | 8010 in  00 2[^1]" "$work/refused.log"; then
  fail "a refused boot file reached a module"
fi

stage "a boot file alone: refused unless the pages may go; what became of them"
playbook "$here/pages.yml" --check | tee "$work/pages-check.log"
recap "$work/pages-check.log" alone1 | grep -q "changed=1 .*failed=0" || fail "check mode: alone1"
playbook "$here/pages.yml" | tee "$work/pages.log"
recap "$work/pages.log" alone1 | grep -q "changed=1 .*failed=0 .*ignored=1" || fail "alone1"
recap "$work/pages.log" kept1 | grep -q "changed=1 .*failed=0 .*ignored=2" || fail "kept1"

stage "a module that moves to its stored address at the reset"
playbook "$here/moved.yml" --check | tee "$work/moved-check.log"
recap "$work/moved-check.log" moved1 | grep -q "changed=1 .*failed=0" || fail "check mode: moved1"
playbook "$here/moved.yml" | tee "$work/moved-run.log"
recap "$work/moved-run.log" moved1 | grep -q "changed=1 .*failed=0" || fail "moved1 not flashed at its new address"

stage "firmware in check mode: what would be flashed, nothing sent"
playbook "$here/firmware.yml" --check --diff --limit line1 | tee "$work/rollout-check.log"
grep -q '^+firmware 1.10' "$work/rollout-check.log" || fail "check mode does not show the new firmware"
recap "$work/rollout-check.log" line1 | grep -q "changed=1 .*failed=0" || fail "check mode: line1 not reported as changing"

stage "firmware rollout over 20 modules, five at a time"
playbook "$here/firmware.yml" | tee "$work/rollout1.log"
for n in $(seq 20); do
  recap "$work/rollout1.log" "line$n" | grep -q "changed=1 .*failed=0" || fail "line$n not upgraded"
done
[ "$(grep -c '^PLAY \[Firmware rollout\]' "$work/rollout1.log")" -eq 4 ] || fail "the rollout did not run in four batches"
playbook "$here/firmware.yml" | tee "$work/rollout2.log"
for n in $(seq 20); do
  recap "$work/rollout2.log" "line$n" | grep -q "changed=0 .*failed=0" || fail "the re-run changed line$n"
done

stage "a silent module fails its own host only"
status=0
playbook "$here/silent.yml" | tee "$work/silent.log" || status=$?
[ "$status" -ne 0 ] || fail "the silent module did not fail the run"
recap "$work/silent.log" mute1 | grep -q "failed=1" || fail "the silent module's host did not fail"
for n in 1 2 3; do
  recap "$work/silent.log" "press$n" | grep -q "ok=2 .*failed=0" || fail "press$n did not go on"
done

stage "inventory from a scan"
# Loopback carries no broadcast, so tarnctl scan cannot find modules there. As root the scan
# runs for real in a lab of two network namespaces (scripts/netlab); otherwise a stand-in
# tarnctl hands the plugin a scan's JSON recorded in that lab (scan.json).
lab=""
if [ "$(id -u)" -eq 0 ] && command -v ip >/dev/null; then
  lab=ans$(($$ % 100000))
  scan_interface=v$lab-pc
  scan_tarnctl=$tarnctl
  "$netlab" up "$lab"
  "$netlab" lan "$lab" "$tarnsim" --lab-interface "v$lab-lan" \
    --module ip=192.168.16.100,type=1.3 --module ip=192.168.16.101,type=8.0 >"$work/lab.log" 2>&1 &
  sims+=($!)
  for _ in $(seq 100); do
    grep -q '^tarnsim ready' "$work/lab.log" && break
    sleep 0.1
  done
  grep -q '^tarnsim ready' "$work/lab.log" || { cat "$work/lab.log" >&2; fail "the lab's tarnsim did not start"; }
  inventory_cmd=("$netlab" pc "$lab" ansible-inventory)
else
  scan_interface=vlab-pc
  scan_tarnctl=$work/scanning-tarnctl
  cat >"$scan_tarnctl" <<SH
#!/bin/sh
[ "\$1" = scan ] || exit 2
cat "$here/scan.json"
SH
  chmod +x "$scan_tarnctl"
  inventory_cmd=(ansible-inventory)
fi
cat >"$work/plant.tarn_scan.yml" <<YML
plugin: tarn.tools.tarn_scan
tarnctl_path: $scan_tarnctl
interfaces: [$scan_interface]
timeout: 0.8
groups:
  boxes: tarn_type == "8.0"
YML
"${inventory_cmd[@]}" -i "$work/plant.tarn_scan.yml" --list >"$work/inventory.json"
python3 - "$work/inventory.json" <<'PY'
import json, sys
inventory = json.load(open(sys.argv[1]))
def hosts(group):
    return sorted(inventory.get(group, {}).get('hosts', []))
assert hosts('tarn_type_1_3') == ['192.168.16.100'], inventory
assert hosts('tarn_type_8_0') == ['192.168.16.101'], inventory
assert hosts('boxes') == ['192.168.16.101'], inventory
assert hosts('tarn_version_1_9') == ['192.168.16.100', '192.168.16.101'], inventory
variables = inventory['_meta']['hostvars']['192.168.16.101']
assert variables['tarn_address'] == '192.168.16.101', variables
assert variables['tarn_mac'] == '00-0A-1B-00-00-02', variables
assert variables['tarn_type'] == '8.0' and variables['tarn_version'] == '1.9', variables
PY

stage "inventory from a sweep of a range, tarnctl found on PATH, kept in the cache"
# Unicast needs no broadcast: the baseline modules on loopback are found by their range.
mkdir -p "$work/inventory"
cat >"$work/inventory/sweep.tarn_scan.yml" <<YML
plugin: tarn.tools.tarn_scan
ranges: [$net.1.0/29]
rate: 2000
timeout: 0.5
cache: true
cache_plugin: ansible.builtin.jsonfile
cache_connection: $work/inventory-cache
YML
check_sweep() {
  python3 - "$1" "$net" <<'PY'
import json, sys
inventory, net = json.load(open(sys.argv[1])), sys.argv[2]
expected = ['%s.1.%d' % (net, n) for n in (1, 2, 3)]
assert sorted(inventory['tarn_type_1_3']['hosts']) == expected, inventory
assert inventory['_meta']['hostvars'][expected[0]]['tarn_address'] == expected[0], inventory
PY
}
PATH=$(dirname "$tarnctl"):$PATH ansible-inventory -i "$work/inventory/sweep.tarn_scan.yml" --list >"$work/sweep.json"
check_sweep "$work/sweep.json" || fail "the sweep found the wrong modules"
# From the cache: no tarnctl to run now (a PATH without it), the same hosts.
inventory_program=$(command -v ansible-inventory)
mkdir "$work/no-tarnctl"
PATH=$work/no-tarnctl "$inventory_program" -i "$work/inventory/sweep.tarn_scan.yml" --list >"$work/cached.json" 2>"$work/cached.err"
check_sweep "$work/cached.json" || { cat "$work/cached.err"; fail "the inventory was not read from the cache"; }
rm -r "$work/inventory-cache"
status=0
PATH=$work/no-tarnctl ANSIBLE_INVENTORY_ANY_UNPARSED_IS_FAILED=true "$inventory_program" \
  -i "$work/inventory/sweep.tarn_scan.yml" --list >/dev/null 2>"$work/flushed.err" || status=$?
[ "$status" -ne 0 ] || fail "a scan without tarnctl did not fail the inventory"
tr -s ' \n' '  ' <"$work/flushed.err" | grep -q "tarn_scan: the scan failed: cannot find 'tarnctl' on PATH" \
  || { cat "$work/flushed.err"; fail "the inventory does not say that tarnctl is missing"; }

stage "the README's examples, as they stand"
# Port 80 and addresses of their own: in a network namespace of their own.
readme=("$here/readme-examples.sh" "$tarnctl" "$tarnsim")
if [ "$(id -u)" -eq 0 ] && command -v unshare >/dev/null; then
  unshare --net -- "${readme[@]}" || fail "the README's examples"
elif unshare --user --map-root-user --net -- true 2>/dev/null; then
  unshare --user --map-root-user --net -- "${readme[@]}" || fail "the README's examples"
else
  echo "no network namespace to be had here (needs root or user namespaces): the README's examples not run"
fi

stage "ansible-lint on the example playbooks"
if command -v ansible-lint >/dev/null; then
  (cd "$collections/ansible_collections/tarn/tools" && ansible-lint --offline -q playbooks/) || fail "ansible-lint"
else
  echo "ansible-lint is not installed: not run"
fi
echo "all passed"
