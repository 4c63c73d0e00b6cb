#!/usr/bin/env bash
# Load on the supplied web server: 64 concurrent loopback connections for
# QORVEX_LOAD_SECONDS (default 30) mixing small and large files and Range
# requests against nginx/ZUT_nginx.exe under Wine. Prints webserver_errors
# (socket errors and non-2xx/3xx replies), webserver_peak_mib (the highest
# resident memory seen) and webserver_memory_growth_pct (resident memory at
# the end over its level a few seconds in).
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/lib/env.sh
source scripts/lib/webserver-instance.sh
seconds=${QORVEX_LOAD_SECONDS:-30}

cmake --preset win64 >/dev/null
cmake --build --preset win64 --target zut_nginx >&2

work="$PWD/build/bench/webserver-load"
rm -rf "$work"
mkdir -p "$work/nginx/conf" "$work/nginx/html/files"
for i in $(seq 1 20); do head -c 2048 /dev/urandom >"$work/nginx/html/files/small$i.bin"; done
head -c $((8 * 1024 * 1024)) /dev/urandom >"$work/nginx/html/files/large.bin"
printf '<html><body>ok</body></html>\n' >"$work/nginx/html/index.html"
cp build/win64/dist/nginx/ZUT_nginx.exe "$work/nginx/"

start_webserver "$work" 127.0.0.1 20261
port=$WEBSERVER_PORT

# Small files, the large one whole, ranges of it and the start page, in a
# fixed mix. No HEAD requests: wrk's reply parser does not know which request
# a reply answers, so it reads the bytes after a HEAD reply as that reply's
# body and counts a read error (the web server tests check HEAD replies).
cat >"$work/mix.lua" <<'LUA'
local n = 0
request = function()
  n = n + 1
  local k = n % 10
  if k < 6 then
    return wrk.format("GET", "/files/small" .. (n % 20 + 1) .. ".bin")
  elseif k < 7 then
    return wrk.format("GET", "/files/large.bin")
  elseif k < 9 then
    local from = (n * 7919) % 8000000
    return wrk.format("GET", "/files/large.bin", { Range = "bytes=" .. from .. "-" .. (from + 65535) })
  else
    return wrk.format("GET", "/index.html")
  end
end
LUA

rss_of_server() { webserver_kib VmRSS; }  # resident KiB of the web server's Wine process

wrk -t2 -c64 -d"${seconds}s" --timeout 10s -s "$work/mix.lua" "http://127.0.0.1:$port" >"$work/wrk.txt" 2>&1 &
load=$!
peak=0
early=0
elapsed=0
while kill -0 "$load" 2>/dev/null; do
  sleep 1
  elapsed=$((elapsed + 1))
  rss=$(rss_of_server)
  [ "$rss" -gt "$peak" ] && peak=$rss
  [ "$elapsed" -eq 5 ] && early=$rss
done
wait "$load" || true
late=$(rss_of_server)
cat "$work/wrk.txt" >&2

errors=$(sed -n 's/.*Socket errors: connect \([0-9]*\), read \([0-9]*\), write \([0-9]*\), timeout \([0-9]*\).*/\1 \2 \3 \4/p' "$work/wrk.txt" |
  awk '{print $1 + $2 + $3 + $4}')
non2xx=$(awk '/Non-2xx or 3xx responses:/ {print $NF}' "$work/wrk.txt")
echo "webserver_errors: $(( ${errors:-0} + ${non2xx:-0} ))"
echo "webserver_peak_mib: $(echo "scale=1; $peak / 1024" | bc)"
if [ "${early:-0}" -gt 0 ]; then
  printf 'webserver_memory_growth_pct: %.1f\n' "$(echo "($late - $early) * 100 / $early" | bc -l)"
fi
