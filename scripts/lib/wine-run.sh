#!/usr/bin/env bash
# Runs a Windows program under the project's Wine prefix in code page 936.
# CTest uses it as the cross-compiling emulator.
source "$(dirname "${BASH_SOURCE[0]}")/env.sh"
export LC_ALL=zh_CN.UTF-8
# A persistent server makes each start cheap. Neither it nor the helper
# processes Wine starts with the first program (services, device manager)
# may inherit the caller's pipes, or whoever reads them never sees the end:
# start both with null streams before the real program runs.
wineserver -p </dev/null >/dev/null 2>&1
wine cmd /c exit </dev/null >/dev/null 2>&1
# The same holds for whatever the program itself leaves running (the web
# server it starts, a file it opens in an editor): the output goes to a file,
# handed on once the program has ended, so nothing left behind holds the pipe.
out=$(mktemp)
wine "$@" </dev/null >"$out" 2>&1 &
program=$!
# Ending this wrapper (a time-out, Ctrl-C) ends the program too.
trap 'kill "$program" 2>/dev/null' TERM INT HUP
wait "$program"
rc=$?
# A signal interrupts the first wait; wait again for the program's own end.
if kill -0 "$program" 2>/dev/null; then wait "$program"; rc=$?; fi
cat "$out"
# A program that was ended from outside loses what it had not flushed yet; its
# code tells who ended it (the tests end their own copies with 99).
if [ "$rc" -ne 0 ] && [ ! -s "$out" ]; then
  echo "wine-run: $1 ended with code $rc and wrote nothing"
fi
rm -f "$out"
exit $rc
