#!/usr/bin/env bash
# One instance under a race: 20 copies started at once; prints
# simultaneous_starts_survivors (the copies still running once the others
# have ended; 1 is right).
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/lib/env.sh
source scripts/lib/display.sh
cmake --preset win64 >/dev/null
cmake --build --preset win64 --target startup_tests qorvex_server >&2
if [ -z "${DISPLAY:-}" ]; then
  start_virtual_display
  trap 'stop_virtual_display' EXIT
fi
out=$(scripts/lib/wine-run.sh build/win64/tests/app/startup_tests.exe \
  --gtest_filter='StartupTest.TwentyStartsAtOnceLeaveOneRunning' 2>&1 || true)
survivors=$(echo "$out" | grep -o 'simultaneous_starts_survivors: [0-9]*' | tail -1 | grep -o '[0-9]*$' || true)
echo "simultaneous_starts_survivors: ${survivors:-unknown}"
