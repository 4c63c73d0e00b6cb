#!/usr/bin/env bash
# Figures of nginx/ZUT_nginx.exe under Wine, each against a yardstick run in
# the same conditions:
#   webserver_vs_win32_loop: requests per second for one 10 KiB file (wrk,
#     32 connections, 10 s after a warm-up) over the bare Win32 loop
#     (tests/bench/BareHttpLoop.cpp: a thread per connection, the file's
#     bytes from memory) in the same Wine prefix: what Wine's sockets allow.
#   webserver_bigfile_vs_win32_loop: MB/s of a 1 GiB file through curl over
#     the same loop sending the file with ReadFile and send.
#   webserver_vs_nginx: requests per second over the package archive's
#     nginx running natively with the shipped configuration (reference).
#   webserver_slow_clients_p99_ms: 99th percentile time of plain requests
#     while 150 clients dribble their request heads (a native client).
#   webserver_hostile_failures: cases of the hostile-request table in which
#     the server answered wrongly or stopped answering.
# Both servers write an access log. The error counts (which must be 0) are
# printed too. QORVEX_BENCH_WIN64_DIR names another build folder than
# build/win64.
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/lib/env.sh

build=${QORVEX_BENCH_WIN64_DIR:-build/win64}
[ -f "$build/CMakeCache.txt" ] || cmake --preset win64 >/dev/null
cmake --build "$build" --target zut_nginx bare_http_loop webserver_tests >&2
cmake --preset native-release >/dev/null
cmake --build --preset native-release --target slow_clients_bench >&2

work="$PWD/build/bench/webserver"
rm -rf "$work"
mkdir -p "$work/nginx/conf" "$work/nginx/html" "$work/native/conf" "$work/native/logs"
for t in client_body_temp fastcgi_temp proxy_temp scgi_temp uwsgi_temp; do mkdir -p "$work/native/temp/$t"; done
head -c 10240 /dev/urandom >"$work/nginx/html/f10k.bin"
printf '<html><body>ok</body></html>\n' >"$work/nginx/html/index.html"
big=build/bench/digest-1g.bin  # written by scripts/bench for the digest figures
if [ ! -f "$big" ] || [ "$(stat -c %s "$big")" -ne 1073741824 ]; then
  mkdir -p build/bench
  head -c 1073741824 /dev/urandom >"$big"
fi
ln -f "$big" "$work/nginx/html/f1g.bin" 2>/dev/null || cp "$big" "$work/nginx/html/f1g.bin"
chmod -R a+rX "$work"  # nginx workers run unprivileged when started as root

# A loopback port nothing answers on.
free_port() {
  local p
  for p in $(seq "$1" $(($1 + 200))); do
    if ! (exec 3<>"/dev/tcp/127.0.0.1/$p") 2>/dev/null; then echo "$p"; return; fi
  done
  return 1
}
wait_for_port() {
  local i
  for i in $(seq 1 200); do
    (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return 0
    sleep 0.05
  done
  return 1
}

pids=()
cleanup() {
  local p
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done
}
trap cleanup EXIT

# ZUT_nginx.exe under Wine.
zut_port=$(free_port 20161)
cp "$build/dist/nginx/ZUT_nginx.exe" "$work/nginx/"
printf '[server]\r\nlisten=127.0.0.1\r\nport=%s\r\n' "$zut_port" >"$work/nginx/conf/server.ini"
scripts/lib/wine-run.sh "$work/nginx/ZUT_nginx.exe" </dev/null >/dev/null 2>&1 &
pids+=($!)
wait_for_port "$zut_port" || { echo "bench: ZUT_nginx.exe did not start" >&2; exit 1; }

# The archive's nginx with the shipped configuration, on its own port, the
# same web root, and an access log like ZUT_nginx.exe's.
nginx_port=$(free_port $((zut_port + 1)))
cp webservice/webserver/conf/mime.types "$work/native/conf/"
sed -e "s|listen  *20061;|listen 127.0.0.1:$nginx_port;|" \
    -e "s|root  *html;|root $work/nginx/html;|" \
    -e "s|access_log  *off;|access_log logs/access.log;|" \
    webservice/webserver/conf/nginx.conf >"$work/native/conf/nginx.conf"
nginx -p "$work/native/" -c conf/nginx.conf -e "$work/native/logs/startup.log" -g 'daemon off;' </dev/null &
pids+=($!)
wait_for_port "$nginx_port" || { echo "bench: nginx did not start" >&2; exit 1; }

# The bare Win32 loop, twice: the 10 KiB file from memory, the 1 GiB file
# read per request.
loop_port=$(free_port $((nginx_port + 1)))
scripts/lib/wine-run.sh "$build/tests/bare_http_loop.exe" "$loop_port" memory \
  "Z:$(realpath "$work/nginx/html/f10k.bin" | tr / '\\')" </dev/null >/dev/null 2>&1 &
pids+=($!)
wait_for_port "$loop_port" || { echo "bench: bare_http_loop did not start" >&2; exit 1; }
loop_file_port=$(free_port $((loop_port + 1)))
scripts/lib/wine-run.sh "$build/tests/bare_http_loop.exe" "$loop_file_port" file \
  "Z:$(realpath "$work/nginx/html/f1g.bin" | tr / '\\')" </dev/null >/dev/null 2>&1 &
pids+=($!)
wait_for_port "$loop_file_port" || { echo "bench: bare_http_loop did not start" >&2; exit 1; }

# Each serves the file, whole (bash alone: no HTTP client needed).
trap '' PIPE
for port in "$zut_port" "$nginx_port" "$loop_port"; do
  exec 3<>"/dev/tcp/127.0.0.1/$port"
  printf 'GET /f10k.bin HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n' >&3 || true
  cat <&3 >"$work/reply"
  exec 3<&-
  if ! head -n1 "$work/reply" | grep -q '^HTTP/1.1 200 ' ||
     ! tail -c 10240 "$work/reply" | cmp -s - "$work/nginx/html/f10k.bin"; then
    echo "bench: the server on port $port does not serve the file" >&2
    exit 1
  fi
done

# run_wrk PORT SECONDS -> "requests_per_second errors"
run_wrk() {
  local out rps errors non2xx
  out=$(wrk -t2 -c32 -d"$2"s "http://127.0.0.1:$1/f10k.bin")
  echo "$out" >&2
  rps=$(echo "$out" | awk '/^Requests\/sec:/ {print $2}')
  errors=$(echo "$out" | sed -n 's/.*Socket errors: connect \([0-9]*\), read \([0-9]*\), write \([0-9]*\), timeout \([0-9]*\).*/\1 \2 \3 \4/p' |
    awk '{print $1 + $2 + $3 + $4}')
  non2xx=$(echo "$out" | awk '/Non-2xx or 3xx responses:/ {print $NF}')
  echo "$rps $(( ${errors:-0} + ${non2xx:-0} ))"
}

# Alternating runs, so that a machine busy with something else weighs on
# both sides of a ratio alike.
run_wrk "$zut_port" 2 >/dev/null
run_wrk "$loop_port" 2 >/dev/null
run_wrk "$nginx_port" 2 >/dev/null
zut_total=0 loop_total=0 nginx_total=0 zut_errors=0 nginx_errors=0
for _ in 1 2; do
  read -r rps errors < <(run_wrk "$zut_port" 5)
  zut_total=$(echo "$zut_total + $rps" | bc -l); zut_errors=$((zut_errors + errors))
  read -r rps errors < <(run_wrk "$loop_port" 5)
  loop_total=$(echo "$loop_total + $rps" | bc -l)
  read -r rps errors < <(run_wrk "$nginx_port" 5)
  nginx_total=$(echo "$nginx_total + $rps" | bc -l); nginx_errors=$((nginx_errors + errors))
done

# The 1 GiB file, best of two each.
speed() { curl -s -o /dev/null -w '%{speed_download}' "http://127.0.0.1:$1/f1g.bin"; }
zut_mbps=0 loop_mbps=0
for _ in 1 2; do
  v=$(speed "$zut_port"); [ "$(echo "$v > $zut_mbps" | bc -l)" -eq 1 ] && zut_mbps=$v
  v=$(speed "$loop_file_port"); [ "$(echo "$v > $loop_mbps" | bc -l)" -eq 1 ] && loop_mbps=$v
done
echo "bench: 1 GiB file: ZUT_nginx.exe $(echo "$zut_mbps / 1000000" | bc) MB/s, bare loop $(echo "$loop_mbps / 1000000" | bc) MB/s" >&2

# Plain requests while 150 slow clients dribble (20 s).
read -r slow_requests slow_failures slow_p50 slow_p99 slow_max < <(build/native-release/tests/slow_clients_bench "$zut_port" 150 20)
echo "bench: slow clients: $slow_requests requests, $slow_failures failed, p50 $slow_p50 ms, p99 $slow_p99 ms, max $slow_max ms" >&2

# The hostile table of the web server tests, against a server of its own:
# every case that failed names itself in a trace line.
hostile_log="$work/hostile.txt"
scripts/lib/wine-run.sh "$build/tests/webservice/webserver_tests.exe" \
  --gtest_filter='WebServerTest.HostileRequests*' </dev/null >"$hostile_log" 2>&1 || true
hostile_failures=$({ grep -A1 '^Google Test trace:' "$hostile_log" || true; } |
  { grep -v '^Google Test trace:\|^--' || true; } | sed 's/^[^ ]*: //' | sort -u | wc -l)
if ! grep -q '^\[  PASSED  \] 1 test' "$hostile_log" && [ "$hostile_failures" -eq 0 ]; then
  hostile_failures=1  # a failure outside the table: the server did not serve on
fi

echo "webserver_rps: $(echo "scale=2; $zut_total / 2" | bc -l)"
echo "win32_loop_rps: $(echo "scale=2; $loop_total / 2" | bc -l)"
echo "nginx_rps: $(echo "scale=2; $nginx_total / 2" | bc -l)"
printf 'webserver_vs_win32_loop: %.3f\n' "$(echo "$zut_total / $loop_total" | bc -l)"
printf 'webserver_bigfile_vs_win32_loop: %.3f\n' "$(echo "$zut_mbps / $loop_mbps" | bc -l)"
printf 'webserver_vs_nginx: %.4f\n' "$(echo "$zut_total / $nginx_total" | bc -l)"
echo "webserver_slow_clients_p99_ms: $slow_p99"
echo "webserver_slow_clients_failures: $slow_failures"
echo "webserver_hostile_failures: $hostile_failures"
echo "webserver_rps_errors: $zut_errors"
echo "nginx_errors: $nginx_errors"
