#!/usr/bin/env bash
# tarnctl's bash completion against the built tarnctl:
#   completion-test.sh TARNCTL COMPLETION-FILE
# Exits 77 (skipped) when bash-completion is not installed.
set -uo pipefail

tarnctl=$(realpath "$1")
completion=$(realpath "$2")
framework=/usr/share/bash-completion/bash_completion
[ -r "$framework" ] || { echo "bash-completion is not installed: skipped"; exit 77; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
touch new.bin site.web index.htm backup.json

# shellcheck source=/dev/null
source "$framework"
# shellcheck source=/dev/null
source "$completion"

failures=0
# expect "WANTED" WORDS...: completing the last word of tarnctl WORDS offers exactly WANTED.
expect() {
  local wanted=$1
  shift
  COMP_WORDS=("$tarnctl" "$@")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMP_LINE="${COMP_WORDS[*]}"
  COMP_POINT=${#COMP_LINE}
  COMPREPLY=()
  _tarnctl
  local got
  got=$(printf '%s\n' "${COMPREPLY[@]}" | sort | tr '\n' ' ')
  if [ "$got" != "$wanted " ] && ! { [ -z "$wanted" ] && [ -z "$got" ]; }; then
    echo "FAIL: tarnctl $*<TAB> offers '$got', not '$wanted'"
    failures=$((failures + 1))
  fi
}

expect "info inspect" in
expect "backup bundle" b
expect "--allow-downgrade" flash 10.0.0.5 --al
expect "--boot" flash 10.0.0.5 --bo
expect "new.bin" flash 10.0.0.5 --boot ""
expect "site.web" flash 10.0.0.5 --web ""
expect "new.bin site.web" inspect ""
expect "backup.json index.htm new.bin site.web" bundle -o out.web ""
expect "backup.json" apply 10.0.0.5 ""
expect "lo" scan --interface l
expect "--keep-ip" apply 10.0.0.5 --k
expect "" info ""
[ "$failures" -eq 0 ] && echo "completion: all passed"
exit $((failures > 0))
