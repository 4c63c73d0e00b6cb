#!/usr/bin/env bash
# Longer fuzz runs of every libFuzzer target: prints fuzz_execs_total and
# fuzz_crashes. QORVEX_FUZZ_BENCH_SECONDS sets the time per target (default 30).
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds=${QORVEX_FUZZ_BENCH_SECONDS:-30}
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz >&2

total=0
crashes=0
work=build/fuzz/bench
mkdir -p "$work"
for fuzzer in build/fuzz/tests/fuzz/fuzz_*; do
  [ -x "$fuzzer" ] || continue
  name=$(basename "$fuzzer")
  mkdir -p "$work/$name"
  log="$work/$name.log"
  if "$fuzzer" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=10 -print_final_stats=1 \
       -artifact_prefix="$work/$name-" "$work/$name" "tests/fuzz/corpus/$name" >"$log" 2>&1; then
    :
  else
    crashes=$((crashes + 1))
    echo "bench: $name found a fault; see $log" >&2
  fi
  execs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | tail -1 | grep -o '[0-9]*$' || echo 0)
  total=$((total + ${execs:-0}))
done
echo "fuzz_execs_total: $total"
echo "fuzz_crashes: $crashes"
