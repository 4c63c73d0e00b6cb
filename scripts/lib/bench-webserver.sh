#!/usr/bin/env bash
# webserver_vs_nginx: requests per second of nginx/ZUT_nginx.exe under Wine
# divided by the package archive's nginx running natively. Both serve the
# same 10 KiB file from the same web root to wrk on the loopback interface,
# 10 s with 32 connections, after a short warm-up; both write an access log.
# Prints "name: value" lines, the error counts among them (they must be 0).
# QORVEX_BENCH_WIN64_DIR names another build folder than build/win64.
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/lib/env.sh

build=${QORVEX_BENCH_WIN64_DIR:-build/win64}
[ -f "$build/CMakeCache.txt" ] || cmake --preset win64 >/dev/null
cmake --build "$build" --target zut_nginx >&2

work="$PWD/build/bench/webserver"
rm -rf "$work"
mkdir -p "$work/nginx/conf" "$work/nginx/html" "$work/native/conf" "$work/native/logs"
for t in client_body_temp fastcgi_temp proxy_temp scgi_temp uwsgi_temp; do mkdir -p "$work/native/temp/$t"; done
head -c 10240 /dev/urandom >"$work/nginx/html/f10k.bin"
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

# Both serve the file, whole (bash alone: no HTTP client needed).
trap '' PIPE
for port in "$zut_port" "$nginx_port"; do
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

run_wrk "$zut_port" 2 >/dev/null
read -r zut_rps zut_errors < <(run_wrk "$zut_port" 10)
run_wrk "$nginx_port" 2 >/dev/null
read -r nginx_rps nginx_errors < <(run_wrk "$nginx_port" 10)

echo "webserver_rps: $zut_rps"
echo "nginx_rps: $nginx_rps"
printf 'webserver_vs_nginx: %.4f\n' "$(echo "$zut_rps / $nginx_rps" | bc -l)"
echo "webserver_rps_errors: $zut_errors"
echo "nginx_errors: $nginx_errors"
