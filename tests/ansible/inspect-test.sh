#!/usr/bin/env bash
# tarnctl inspect on a boot file, a bundle and files that are neither:
#   inspect-test.sh TARNCTL
set -uo pipefail

tarnctl=$(realpath "$1")
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1

# Type 1.3, version 1.10, at least 1.0; and one past the largest boot file, with a valid header:
# neither a boot file nor a bundle.
python3 "$here/make-boot-file.py" board.bin || exit 1
python3 "$here/make-boot-file.py" long.bin 70000 || exit 1
printf '<html>plant</html>\n' >index.htm
printf 'body{}\n' >style.css
"$tarnctl" bundle -o site.web index.htm style.css >/dev/null || { echo "FAIL: bundle"; exit 1; }

failures=0
check() { # check DESCRIPTION COMMAND...: the command must succeed
  local description=$1
  shift
  if ! "$@"; then
    echo "FAIL: $description"
    failures=$((failures + 1))
  fi
}

"$tarnctl" inspect board.bin --json >boot.json
check "boot file exits 0" [ $? -eq 0 ]
check "boot file JSON" python3 -c '
import json
d = json.load(open("boot.json"))
assert d == {"file": "board.bin", "kind": "boot", "size": 534, "type": "1.3", "version": "1.10",
             "minimumVersion": "1.0", "files": None}, d'

"$tarnctl" inspect site.web --json >bundle.json
check "bundle exits 0" [ $? -eq 0 ]
check "bundle JSON" python3 -c '
import hashlib, json
d = json.load(open("bundle.json"))
assert d["kind"] == "bundle" and d["type"] is None and d["version"] is None, d
assert [(f["name"], f["size"]) for f in d["files"]] == [("/index.htm", 19), ("/style.css", 7)], d
assert d["files"][0]["sha256"] == hashlib.sha256(open("index.htm", "rb").read()).hexdigest().upper(), d'

check "text output" bash -c "'$tarnctl' inspect board.bin | grep -q '^version: *1.10$'"

# Neither, unreadable, no argument: exit 2 with the reason on standard error, and on stdout the
# usage error's document.
for args in "index.htm" "long.bin" "missing.bin" "" "board.bin site.web"; do
  # shellcheck disable=SC2086
  "$tarnctl" inspect $args --json >out.txt 2>err.txt
  status=$?
  check "inspect $args exits 2 (got $status)" [ $status -eq 2 ]
  check "inspect $args prints the usage document" python3 -c '
import json
d = json.load(open("out.txt"))
assert d["address"] is None and d["error"]["step"] == "usage" and d["error"]["message"], d'
  check "inspect $args says why" grep -q "tarnctl inspect: " err.txt
done
check "neither names both readings" grep -q "neither a boot file (This file is too long" <("$tarnctl" inspect long.bin 2>&1)

[ "$failures" -eq 0 ] && echo "inspect: all passed"
exit $((failures > 0))
