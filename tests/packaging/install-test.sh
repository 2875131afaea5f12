#!/usr/bin/env bash
# Installs the package on this machine, runs its programs, finds every manual page and the
# dissector, checks tarngate's unit and example configuration, then removes the package and
# checks that none of its files is left.
#
#   tests/packaging/install-test.sh PACKAGE.deb
#
# Needs root. Refuses (exit 2) when the package is already installed, so that it never takes
# away an installation it did not make.
set -euo pipefail

deb=${1:?usage: install-test.sh PACKAGE.deb}
[ -f "$deb" ] || { echo "install-test: no file $deb" >&2; exit 2; }
if [ "$(id -u)" -ne 0 ]; then
  echo "install-test: needs root (it installs the package)" >&2
  exit 2
fi

package=$(dpkg-deb --field "$deb" Package)
if dpkg-query -W -f '${Status}' "$package" 2>/dev/null | grep -q ' installed$'; then
  echo "install-test: $package is already installed; remove it first" >&2
  exit 2
fi

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# The package's files (not its folders), as absolute paths.
mapfile -t files < <(dpkg-deb --contents "$deb" | awk '$1 !~ /^d/ {print substr($6, 2)}')
for file in "${files[@]}"; do
  [ ! -e "$file" ] || fail "$file exists before the install"
done
# The folders the package brings that are not there yet must go with it.
mapfile -t new_dirs < <(dpkg-deb --contents "$deb" | awk '$1 ~ /^d/ {print substr($6, 2)}' |
  while read -r dir; do [ -e "$dir" ] || echo "$dir"; done)

# Links to tarngate's unit that the machine has before the install (an enablement of a
# local unit); the package must add none.
unit_links() { find /etc/systemd/system -name tarngate.service 2>/dev/null | sort; }
links_before=$(unit_links)

removed=false
cleanup() {
  if ! $removed; then dpkg --purge "$package" >/dev/null 2>&1 || true; fi
}
trap cleanup EXIT

echo "install-test: installing $deb"
dpkg --install "$deb"

# The programs answer without a display: no window may open for --help or --version.
run() {
  local output
  if output=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$@" 2>&1); then
    printf '%s: %s\n' "$*" "$(head -n 1 <<<"$output")"
  else
    fail "$* exited with $?: $output"
  fi
}
run tarnsim --help
run tarnconfig --version
run tarnflasher --version
run tarnflasher --help
if [[ " ${files[*]} " == *" /usr/bin/tarnctl "* ]]; then
  run tarnctl --version
else
  echo "tarnctl --version: skipped, tarnctl is not in this package"
fi

# tarngate: its unit, disabled and valid where it is installed, and its example configuration.
if [[ " ${files[*]} " == *" /usr/bin/tarngate "* ]]; then
  run tarngate --version
  unit=/lib/systemd/system/tarngate.service
  example=/usr/share/doc/$package/examples/tarngate.yaml
  for file in "$unit" "$example"; do
    [ -f "$file" ] || fail "$file is not installed"
  done
  # No enablement and no start: nothing of the package's links the unit into a target.
  [ "$(unit_links)" = "$links_before" ] || fail "the package enabled tarngate.service: $(unit_links)"
  if command -v systemctl >/dev/null && systemctl is-active --quiet tarngate 2>/dev/null; then
    fail "the package started tarngate.service"
  fi
  # As installed: the unit against the installed program, the example as it reads it.
  status=0
  "$(dirname "$0")/gate-unit-test.sh" "$unit" "$example" /usr/bin/tarngate || status=$?
  [ "$status" -eq 0 ] || [ "$status" -eq 77 ] || fail "tarngate's unit or example (gate-unit-test.sh)"
else
  echo "tarngate: skipped, tarngate is not in this package"
fi

# Every program has its manual page, found by man.
for program in $(printf '%s\n' "${files[@]}" | sed -n 's|^/usr/bin/||p'); do
  if page=$(man -w "$program" 2>/dev/null); then
    echo "man -w $program: $page"
    warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null || true)
    [ -z "$warnings" ] || fail "the manual page of $program has warnings: $warnings"
  else
    fail "man -w $program finds no page"
  fi
done

# The installed desktop entries and metainfo, and the dissector where Wireshark looks.
for entry in $(printf '%s\n' "${files[@]}" | grep '^/usr/share/applications/.*\.desktop$'); do
  desktop-file-validate "$entry" || fail "desktop-file-validate $entry"
done
for metainfo in $(printf '%s\n' "${files[@]}" | grep '^/usr/share/metainfo/'); do
  appstreamcli validate --no-net "$metainfo" >/dev/null || fail "appstreamcli validate $metainfo"
done
if command -v tshark >/dev/null; then
  if tshark -G protocols 2>/dev/null | awk -F'\t' '$3 == "tarn" {found = 1} END {exit !found}'; then
    echo "tshark: the installed dissector is loaded"
  else
    fail "tshark does not load the installed dissector"
  fi
fi

echo "install-test: removing $package"
dpkg --purge "$package"
removed=true
for file in "${files[@]}"; do
  [ ! -e "$file" ] || fail "$file is left after the removal"
done
for dir in "${new_dirs[@]}"; do
  [ ! -e "$dir" ] || fail "$dir is left after the removal"
done
if dpkg-query -W -f '${Status}' "$package" 2>/dev/null | grep -q ' installed$'; then
  fail "dpkg still lists $package"
fi

if [ "$failures" -ne 0 ]; then
  echo "install-test: $failures failures" >&2
  exit 1
fi
echo "install-test: passed"
