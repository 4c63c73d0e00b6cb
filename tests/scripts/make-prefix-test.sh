#!/usr/bin/env bash
# Setting up the Wine prefix never removes or changes a folder the project
# did not make: each folder below is handed to make-prefix.sh as an
# exported WINEPREFIX and must come back byte for byte as it was.
set -uo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
work=$(mktemp -d)
cleanup() {
  for p in "$work"/*; do WINEPREFIX="$p" wineserver -k </dev/null >/dev/null 2>&1 || true; done
  rm -rf "$work"
}
trap cleanup EXIT

# A listing of everything under a path: names, types, sizes and contents.
snapshot() {
  (cd "$1" 2>/dev/null && find . -printf '%p %y %s\n' | sort && find . -type f -exec md5sum {} + | sort) || cat "$1"
}

fail=0
# Runs make-prefix.sh on the folder $work/NAME; EXPECT is its exit status
# (0: the project's prefix, left as it is; 1: refused).
run_case() {
  local name=$1 expect=$2 prefix="$work/$1" before after out rc ok=1
  before=$(snapshot "$prefix")
  out=$(WINEPREFIX="$prefix" bash "$root/scripts/lib/make-prefix.sh" 2>&1 </dev/null)
  rc=$?
  after=$(snapshot "$prefix")
  if [ "$before" != "$after" ]; then
    echo "FAIL $name: the folder changed"; diff <(echo "$before") <(echo "$after") | head -20; ok=0
  fi
  if [ "$rc" -ne "$expect" ]; then echo "FAIL $name: exit status $rc, expected $expect"; ok=0; fi
  if [ "$expect" -ne 0 ] && ! grep -qF "WINEPREFIX=$prefix" <<<"$out"; then
    echo "FAIL $name: the refusal does not name WINEPREFIX: $out"; ok=0
  fi
  if [ "$ok" -eq 1 ]; then echo "ok   $name"; else fail=1; fi
}

# Someone's own Wine prefix, with a program installed in it.
mkdir -p "$work/own-prefix/drive_c/Program Files/Tool" "$work/own-prefix/dosdevices"
echo 'WINE REGISTRY Version 2' >"$work/own-prefix/system.reg"
echo 'installed' >"$work/own-prefix/drive_c/Program Files/Tool/tool.exe"
ln -s ../drive_c "$work/own-prefix/dosdevices/c:"
run_case own-prefix 1

# Any other folder with files in it.
mkdir -p "$work/documents"
echo 'notes' >"$work/documents/notes.txt"
run_case documents 1

# A file where the prefix would be.
echo 'a file' >"$work/a-file"
run_case a-file 1

# The project's finished prefix: nothing to do.
mkdir -p "$work/finished"
touch "$work/finished/.qorvex-prefix-ready"
echo 'kept' >"$work/finished/user.reg"
run_case finished 0

exit $fail
