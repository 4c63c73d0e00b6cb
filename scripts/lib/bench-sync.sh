#!/usr/bin/env bash
# Figures of the content synchronisation, printed as "name: value" lines
# (details on stderr). Run by scripts/bench; QORVEX_WIN64_BUILD names another
# Windows build folder (already built) to measure instead of build/win64.
#
#   sync_steady_vs_md5sum           a client package cycle over 10 000 cached files (1 GiB) with
#                                   nothing changed (the second of the process: the steady state),
#                                   over native md5sum of the same files
#   sync_steady_vs_win32_loop       the same cycle over a bare CreateFile/ReadFile + MD5 loop
#                                   in the same Wine prefix
#   sync_steady_signed_vs_win32_loop  the same with the list signed and the key pinned: the
#                                   signature fetched and checked in every cycle
#   download_peak_mib               peak working set while the program folder sync fetches a 1 GiB file
#   first_sync_small_vs_win32_loop  first cycle over 2 000 files of 10 KiB from nginx, over a bare
#                                   WinHTTP GET loop of the same URLs
#
# Times are the best of three; the Wine figures are timed inside the
# program, so Wine's start-up is not counted.
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/lib/env.sh

build=${QORVEX_WIN64_BUILD:-build/win64}
if [ -z "${QORVEX_WIN64_BUILD:-}" ]; then
  cmake --preset win64 >/dev/null
  cmake --build --preset win64 --target sync_tool >&2
fi
tool="$build/tests/sync/sync_tool.exe"
work=build/bench/sync
server="$work/server"
root="$server/root"
big=build/bench/digest-1g.bin

winpath() { echo "Z:$(realpath -m "$1" | tr / '\\')"; }
# One run of sync_tool: its output goes to $work/tool.log; prints the result
# line, "command seconds peak-MiB".
run_tool() {
  scripts/lib/wine-run.sh "$tool" "$@" </dev/null 2>&1 | tr -d '\r' >"$work/tool.log"
  grep -a "^$1 " "$work/tool.log"
}
seconds() { awk '{print $2}'; }
min() { printf '%s\n' "$@" | sort -g | head -1; }
ratio() { printf '%.3f' "$(echo "$1 / $2" | bc -l)"; }

mkdir -p "$work"
trap 'scripts/lib/content-server.sh stop "$server" >/dev/null 2>&1 || true' EXIT
scripts/lib/content-server.sh start "$server" >&2
base="http://127.0.0.1:$(cat "$server/port")"

if [ ! -f "$big" ] || [ "$(stat -c %s "$big")" -ne 1073741824 ]; then
  echo "bench-sync: writing $big" >&2
  head -c 1073741824 /dev/urandom >"$big.tmp"
  mv "$big.tmp" "$big"
fi

# Moves every file of $1 to $2 under its digest name and prints a list line
# per file, with the path \$3\NAME.
publish_parts() {
  local parts=$1 cache=$2 folder=$3 sum name
  mkdir -p "$cache"
  (cd "$parts" && md5sum -- *) | while read -r sum name; do
    mv "$parts/$name" "$cache/$sum.dat"
    printf '%s=\\%s\\%s\r\n' "$sum" "$folder" "$name"
  done
  rmdir "$parts"
}

# --- Steady state: 10 000 cached files, 1 GiB, nothing changed -------------
steady="$work/steady"
cache="$steady/run/nginx/html/md5data"
if [ ! -f "$steady/ready" ]; then
  echo "bench-sync: preparing 10 000 cached files" >&2
  rm -rf "$steady"
  mkdir -p "$steady/parts"
  split -n 10000 -a 5 -d "$big" "$steady/parts/f"
  publish_parts "$steady/parts" "$cache" steady >"$steady/md5.txt"
  echo charts >"$steady/run/nginx/html/echarts.min.js"
  touch "$steady/ready"
fi
mkdir -p "$root/steady"
cp "$steady/md5.txt" "$root/steady/md5.txt"
if [ ! -s "$work/bench.pub" ]; then
  minisign -G -W -f -p "$work/bench.pub" -s "$work/bench.key" </dev/null >/dev/null
fi
minisign -S -s "$work/bench.key" -m "$root/steady/md5.txt" </dev/null >/dev/null
bench_key=$(sed -n 2p "$work/bench.pub")
cat "$cache"/* >/dev/null  # into the page cache

# The four are taken in turns, so that each meets the page cache alike.
cycle_times=() signed_times=() loop_times=() md5sum_times=()
for _ in 1 2 3; do
  t0=$(date +%s.%N)
  md5sum "$cache"/*.dat >/dev/null
  t1=$(date +%s.%N)
  md5sum_times+=("$(echo "$t1 - $t0" | bc -l)")
  cycle_times+=("$(run_tool package-cycle "$base/steady" "$(winpath "$steady/run")" 2 | seconds)")
  if grep -aq '^log ' "$work/tool.log"; then
    echo "bench-sync: the steady cycle found changes: $(head -1 "$work/tool.log")" >&2
    exit 1
  fi
  signed_times+=("$(QORVEX_CONTENT_PUBLIC_KEYS=$bench_key run_tool package-cycle "$base/steady" "$(winpath "$steady/run")" 2 | seconds)")
  if grep -aq '^log ' "$work/tool.log"; then
    echo "bench-sync: the signed steady cycle logged: $(head -1 "$work/tool.log")" >&2
    exit 1
  fi
  loop_times+=("$(run_tool digest-loop "$(winpath "$cache")" | seconds)")
done
md5sum_time=$(min "${md5sum_times[@]}")
cycle_time=$(min "${cycle_times[@]}")
signed_time=$(min "${signed_times[@]}")
loop_time=$(min "${loop_times[@]}")
echo "bench-sync: steady cycle ${cycle_time}s (signed list ${signed_time}s), md5sum ${md5sum_time}s, Win32 loop ${loop_time}s" >&2

# --- Peak memory while a 1 GiB file arrives ---------------------------------
download="$work/download"
rm -rf "$download" "$root/download"
mkdir -p "$download/program" "$root/download/md5data"
big_sum=$(md5sum "$big" | cut -d' ' -f1)
ln -s "$(realpath "$big")" "$root/download/md5data/$big_sum.dat"
printf '%s=\\big.bin\r\n' "$big_sum" >"$root/download/md5_server.txt"
read -r _ download_time peak < <(run_tool folder-pass "$base/download" "$(winpath "$download/program")")
if [ "$(md5sum "$download/program/big.bin" | cut -d' ' -f1)" != "$big_sum" ]; then
  echo "bench-sync: the 1 GiB file did not arrive whole" >&2
  exit 1
fi
echo "bench-sync: 1 GiB fetched, digest-checked and flushed in ${download_time}s, peak ${peak} MiB" >&2
rm -rf "$download"

# --- First sync of 2 000 small files ----------------------------------------
small="$work/small"
if [ ! -f "$small/ready" ]; then
  echo "bench-sync: preparing 2 000 files of 10 KiB" >&2
  rm -rf "$small" "$root/small"
  mkdir -p "$small/parts"
  head -c $((2000 * 10240)) /dev/urandom | split -b 10240 -a 4 -d - "$small/parts/s"
  publish_parts "$small/parts" "$root/small/md5data" small >"$small/md5.txt"
  cp "$small/md5.txt" "$root/small/md5.txt"
  touch "$small/ready"
fi
cat "$root/small/md5data"/* >/dev/null
first_times=() get_times=() write_times=()
for _ in 1 2 3; do
  rm -rf "$small/run"
  mkdir -p "$small/run/nginx/html"
  echo charts >"$small/run/nginx/html/echarts.min.js"
  first_times+=("$(run_tool package-cycle "$base/small" "$(winpath "$small/run")" | seconds)")
  if [ "$(find "$small/run/nginx/html/md5data" -name '*.dat' | wc -l)" -ne 2000 ]; then
    echo "bench-sync: the first sync did not fetch every file" >&2
    exit 1
  fi
  get_times+=("$(run_tool http-loop "$base/small" "$(winpath "$small/md5.txt")" | seconds)")
  rm -rf "$small/written"
  mkdir -p "$small/written"
  write_times+=("$(run_tool http-loop "$base/small" "$(winpath "$small/md5.txt")" "$(winpath "$small/written")" | seconds)")
done
first_time=$(min "${first_times[@]}")
get_time=$(min "${get_times[@]}")
write_time=$(min "${write_times[@]}")
echo "bench-sync: first sync ${first_time}s, bare WinHTTP loop ${get_time}s;" \
  "the same loop writing, flushing and renaming each file ${write_time}s" \
  "(first sync over it: $(ratio "$first_time" "$write_time"))" >&2
rm -rf "$small/run" "$small/written"

echo "sync_steady_vs_md5sum: $(ratio "$cycle_time" "$md5sum_time")"
echo "sync_steady_vs_win32_loop: $(ratio "$cycle_time" "$loop_time")"
echo "sync_steady_signed_vs_win32_loop: $(ratio "$signed_time" "$loop_time")"
printf 'download_peak_mib: %.1f\n' "$peak"
echo "first_sync_small_vs_win32_loop: $(ratio "$first_time" "$get_time")"
