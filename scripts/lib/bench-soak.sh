#!/usr/bin/env bash
# The soak: the program (tests/soak's harness, the real program with its
# loops' pauses cut to 100 ms) installed in C:\QORVEX and signed in against
# the demo account service, running QORVEX_SOAK_CYCLES (default 500) cycles of
# both sync loops and of the web server watchdog against the demo content
# tree, while the web server is killed every 25 cycles and a listed file
# changes every 10. The correctness checks of the soak test run as well
# (their failures go to stderr). Prints:
#
#   soak_handle_growth      the program's open handles at the end minus after
#                           the first 20 cycles: a difference in handles, not
#                           a ratio (the lowest count sampled over 10 cycles
#                           at each end, so a pass in flight does not count)
#   soak_memory_growth_pct  its committed private memory at the end over
#                           after the first 20 cycles, in per cent (medians
#                           of the same samples)
#
# QORVEX_WIN64_BUILD names another Windows build folder to build and use
# instead of build/win64.
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/lib/env.sh
source scripts/lib/display.sh

targets=(soak_tests soak_harness qorvex_server zut_nginx demo_client demo_account_service)
build=${QORVEX_WIN64_BUILD:-build/win64}
if [ -z "${QORVEX_WIN64_BUILD:-}" ]; then
  cmake --preset win64 >/dev/null
  cmake --build --preset win64 --target "${targets[@]}" >&2
else
  cmake --build "$build" --target "${targets[@]}" >&2
fi

work="$PWD/build/bench/soak"
content="$work/content"
mkdir -p "$work"
interrupted=""
cleanup() {
  set +e
  # An interrupted run never reached the test's own tear-down: end what it
  # had started (the harness, its web server, the account service).
  if [ -n "$interrupted" ]; then
    for image in qorvex_server.exe ZUT_nginx.exe demo_account_service.exe; do
      scripts/lib/wine-run.sh taskkill /f /im "$image" </dev/null >/dev/null 2>&1
    done
  fi
  tests/e2e/content.sh stop "$content" >/dev/null 2>&1
  stop_virtual_display
}
trap cleanup EXIT
trap 'interrupted=1; exit 130' INT TERM

tests/e2e/content.sh start "$content" "$build/tests/demo/qorvex.exe" "$build/dist" >&2
[ -n "${DISPLAY:-}" ] || start_virtual_display

export QORVEX_SOAK_CONTENT_DIR="$content"
export QORVEX_SOAK_CYCLES="${QORVEX_SOAK_CYCLES:-500}"
export QORVEX_SOAK_KILL_EVERY="${QORVEX_SOAK_KILL_EVERY:-25}" QORVEX_SOAK_CHURN_EVERY="${QORVEX_SOAK_CHURN_EVERY:-10}"
export QORVEX_SOAK_WATCHDOG_PAUSE_MS=100 QORVEX_SOAK_SYNC_PAUSE_MS=100
started=$(date +%s)
rc=0
scripts/lib/wine-run.sh "$build/tests/soak/soak_tests.exe" </dev/null >"$work/soak.log" 2>&1 || rc=$?
tr -d '\r' <"$work/soak.log" >&2
echo "bench-soak: $(($(date +%s) - started)) s; the soak test $([ "$rc" -eq 0 ] && echo passed || echo "FAILED ($rc)")" >&2

figure() { tr -d '\r' <"$work/soak.log" | sed -n "s/^$1: //p" | tail -1; }
handles=$(figure soak_handle_growth)
memory=$(figure soak_memory_growth_pct)
echo "soak_handle_growth: ${handles:-unknown}"
echo "soak_memory_growth_pct: ${memory:-unknown}"
