#!/usr/bin/env bash
# The supplied web server at a large café's peak, under Wine:
#   webserver_cafe_p99_ms    500 client addresses of 127.0.0.0/8, 6 keep-alive
#                            connections each (3,000 in all), each asking for one
#                            of a café page's files (2 KiB to 200 KiB) every 5 s
#                            for 60 s (QORVEX_CAFE_SECONDS): the 99th percentile
#                            time of an answer (webserver_cafe_errors: requests
#                            with no whole 200 answer in 5 s)
#   webserver_cafe_peak_mib  the server's peak private memory in that run (the
#                            resident anonymous memory of its Wine process)
#   webserver_lockout_ms     with 8 addresses holding 64 idle connections each
#                            and a ninth trying for more, the time of a GET
#                            from 127.0.0.1 and from a new address (the larger)
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/lib/env.sh
source scripts/lib/webserver-instance.sh
seconds=${QORVEX_CAFE_SECONDS:-60}
# Every connection is a socket on both sides, and Wine keeps one more.
ulimit -n "$(ulimit -Hn)" 2>/dev/null || true

cmake --preset win64 >/dev/null
cmake --build --preset win64 --target zut_nginx >&2
cmake --preset native-release >/dev/null
cmake --build --preset native-release --target cafe_load_bench >&2

work="$PWD/build/bench/webserver-cafe"
rm -rf "$work"
mkdir -p "$work/nginx/conf" "$work/nginx/html/page"
paths=()
for size in 2 4 6 8 12 16 24 32 48 64 80 100 128 160 200; do
  head -c $((size * 1024)) /dev/urandom >"$work/nginx/html/page/f$size.bin"
  paths+=("/page/f$size.bin")
done
printf '<html><body>cafe</body></html>\n' >"$work/nginx/html/index.html"
cp build/win64/dist/nginx/ZUT_nginx.exe "$work/nginx/"

start_webserver "$work" 0.0.0.0 20361
port=$WEBSERVER_PORT

build/native-release/tests/cafe_load_bench cafe "$port" 500 6 "$seconds" 5000 "${paths[@]}" >"$work/cafe.txt" &
load=$!
peak=0
while kill -0 "$load" 2>/dev/null; do
  sleep 1
  kib=$(webserver_kib RssAnon)
  [ "$kib" -gt "$peak" ] && peak=$kib
done
wait "$load"
read -r requests errors p50 p99 worst <"$work/cafe.txt"
echo "bench-webserver-cafe: $requests requests, $errors errors, p50 ${p50} ms, p99 ${p99} ms, max ${worst} ms" >&2
lockout=$(build/native-release/tests/cafe_load_bench lockout "$port")

echo "webserver_cafe_p99_ms: $p99"
echo "webserver_cafe_errors: $errors"
echo "webserver_cafe_peak_mib: $(echo "scale=1; $peak / 1024" | bc)"
echo "webserver_lockout_ms: $lockout"
