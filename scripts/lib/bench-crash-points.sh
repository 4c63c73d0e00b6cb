#!/usr/bin/env bash
# Crash points: the program ended at each step of its self-update and of a
# file replacement, then started again. Prints crash_points_survived as
# survived/total, where a point is survived when nothing is left partly
# written and the program starts again under its own name.
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/lib/env.sh
source scripts/lib/display.sh
cmake --preset win64 >/dev/null
cmake --build --preset win64 --target crash_point_tests crash_point_program zut_nginx demo_client >&2
if [ -z "${DISPLAY:-}" ]; then
  start_virtual_display
  trap 'stop_virtual_display' EXIT
fi

# The test reads its content tree from the path it was built with.
content=build/win64/tests/e2e/content
bash tests/e2e/content.sh start "$content" build/win64/tests/demo/qorvex.exe build/win64/dist >&2
report="$PWD/build/bench/crash-points.xml"
mkdir -p build/bench
rm -f "$report"
scripts/lib/wine-run.sh build/win64/tests/e2e/crash_point_tests.exe \
  --gtest_output="xml:Z:$(echo "$report" | tr / '\\')" >&2 || true
bash tests/e2e/content.sh stop "$content" >&2

# A point counts when its test passed and the program restarted by name.
total=$(grep -c '<testcase ' "$report" 2>/dev/null || echo 0)
survived=$(awk '
  /<testcase / { ok = ($0 !~ /result="[^"]*"/ || $0 ~ /result="completed"/); failed = 0 }
  /<failure/ { failed = 1 }
  /name="restarts_by_name" value="1"/ { named = 1 }
  /<\/testcase>/ { if (ok && !failed && named) n++; named = 0 }
  END { print n + 0 }' "$report" 2>/dev/null || echo 0)
echo "crash_points_survived: $survived/$total"
