#!/usr/bin/env bash
# Start-up of the program under Wine: prints startup_vs_bare_window (the
# installed program's sign-in window against a bare one-window program, both
# warm in the same prefix; 1.5 or less is the goal) and unattended_start_ms
# (a -z start with saved credentials against the demo account service,
# until 启动完毕 is in the activity log). QORVEX_START_ROUNDS sets the number
# of warm starts each median is taken over (default 7).
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/lib/env.sh
source scripts/lib/display.sh
cmake --preset win64 >/dev/null
cmake --build --preset win64 --target start_bench >&2
if [ -z "${DISPLAY:-}" ]; then
  start_virtual_display
  trap 'stop_virtual_display' EXIT
fi
# The tool's output, the demo service's request log among it: the figures
# go to stdout, the medians behind the ratio to stderr.
out=$(scripts/lib/wine-run.sh build/win64/tests/app/start_bench.exe \
  "$(realpath build/win64/tests/app/bare_window.exe)" \
  "$(realpath build/win64/tests/demo/demo_account_service.exe)" "${QORVEX_START_ROUNDS:-7}" | tr -d '\r')
grep '^start_bench: ' <<<"$out" >&2 || true
grep -E '^(startup_vs_bare_window|unattended_start_ms): ' <<<"$out"
