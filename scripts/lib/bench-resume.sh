#!/usr/bin/env bash
# Figures of downloads on a line that drops and under a bandwidth cap,
# printed as "name: value" lines (details on stderr). Run by scripts/bench;
# QORVEX_WIN64_BUILD names another Windows build folder (already built).
#
#   resume_bytes_ratio       body bytes a server sent while its every reply of a 256 MiB file was
#                            cut after 32 MiB, over the file's size (the program folder sync, one pass)
#   throttle_rate_error_pct  |measured rate - cap| / cap, in percent, of a 64 MiB download with
#                            [sync] max_kbps=4096
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/lib/env.sh

build=${QORVEX_WIN64_BUILD:-build/win64}
if [ -z "${QORVEX_WIN64_BUILD:-}" ]; then
  cmake --preset win64 >/dev/null
  cmake --build --preset win64 --target transfer_bench >&2
fi
tool="$build/tests/sync/transfer_bench.exe"
work=build/bench/transfer
mkdir -p "$work"
folder="Z:$(realpath -m "$work" | tr / '\\')"

figure() {  # runs transfer_bench; prints its figure as "name: value"
  local out line
  out=$(scripts/lib/wine-run.sh "$tool" "$@" </dev/null | tr -d '\r') || echo "bench: the file did not arrive whole ($1)" >&2
  grep -av '^[a-z_]* [0-9.]*$' <<<"$out" >&2 || true
  line=$(grep -a '^[a-z_]* [0-9.]*$' <<<"$out" | tail -1)
  [ -n "$line" ] && echo "${line% *}: ${line##* }"
}
figure resume "$folder" 256 32
figure throttle "$folder" 64 4096
rm -rf "$work"
