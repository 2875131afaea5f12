#!/usr/bin/env bash
# Checks tarngate's systemd unit as systemd reads it, and the example configuration the package
# installs as tarngate reads it.
#
#   tests/packaging/gate-unit-test.sh UNIT EXAMPLE TARNGATE
#
# The unit is verified with its program paths pointed at the built tarngate (systemd checks
# that they are executable): no warning of any kind is allowed, and its exposure, as
# `systemd-analyze security` rates it, stays low. Exit 77 (skipped) without systemd-analyze.
set -euo pipefail

unit=${1:?usage: gate-unit-test.sh UNIT EXAMPLE TARNGATE}
example=${2:?usage: gate-unit-test.sh UNIT EXAMPLE TARNGATE}
tarngate=${3:?usage: gate-unit-test.sh UNIT EXAMPLE TARNGATE}
# In tenths, as systemd-analyze takes it: the unit rates 1.6 of 10; without its own user, its
# address families or its one capability it rates 1.8 or more.
max_exposure=17

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# The example names its password as the service's credential: here, a file only we may read.
install -m 600 /dev/null "$work/mqtt_password"
echo password >"$work/mqtt_password"
sed "s|/run/credentials/tarngate.service/|$work/|" "$example" >"$work/tarngate.yaml"
if output=$("$tarngate" --check --config "$work/tarngate.yaml" 2>&1); then
  echo "example: $output"
else
  fail "the example configuration does not hold: $output"
fi

if ! command -v systemd-analyze >/dev/null; then
  echo "SKIPPED: no systemd-analyze"
  [ "$failures" -eq 0 ] || exit 1
  exit 77
fi

sed "s|/usr/bin/tarngate|$tarngate|g" "$unit" >"$work/tarngate.service"
# verify exits 0 on an unknown key or a bad value: any message is a fault.
if ! output=$(systemd-analyze verify --man=no "$work/tarngate.service" 2>&1) || [ -n "$output" ]; then
  fail "systemd-analyze verify: $output"
fi
if ! output=$(systemd-analyze security --offline=true --threshold="$max_exposure" "$work/tarngate.service" 2>&1); then
  fail "exposure above $max_exposure tenths: $(grep -E 'Overall|✗' <<<"$output")"
else
  grep 'Overall' <<<"$output"
fi

[ "$failures" -eq 0 ] || exit 1
echo "gate-unit-test: passed"
