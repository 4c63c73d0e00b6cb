#!/usr/bin/env bash
# The content server of the sync tests and benchmarks: the package archive's
# nginx, serving DIR/root on a free loopback port.
#
#   content-server.sh start DIR   start it (a running one is stopped first);
#                                 the port goes to DIR/port
#   content-server.sh stop DIR    stop it by the pid in its pid file
#
# Paths below /slow/ serve the same tree at a limited rate, so a test can
# catch a download in the middle. The access log (DIR/logs/access.log) has
# one "URI STATUS BYTES" line per request, written as it completes.
set -euo pipefail

usage() { echo "usage: $0 start|stop DIR" >&2; exit 2; }
[ $# -eq 2 ] || usage
command=$1
dir=$(realpath -m "$2")

stop_server() {
  local pid
  [ -f "$dir/nginx.pid" ] || return 0
  pid=$(cat "$dir/nginx.pid" 2>/dev/null || true)
  if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then
    kill "$pid"
    for _ in $(seq 1 100); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.05
    done
  fi
  rm -f "$dir/nginx.pid" "$dir/port"
}

write_config() {
  local port=$1 user_line=""
  # Workers would otherwise run as nobody and could not read the trees the
  # tests write.
  [ "$(id -u)" -eq 0 ] && user_line="user root;"
  cat >"$dir/nginx.conf" <<CONF
$user_line
worker_processes 1;
pid $dir/nginx.pid;
error_log $dir/logs/error.log;
events { worker_connections 512; }
http {
  default_type application/octet-stream;
  log_format sync '\$request_uri \$status \$body_bytes_sent';
  access_log $dir/logs/access.log sync;
  client_body_temp_path $dir/temp/client_body;
  proxy_temp_path $dir/temp/proxy;
  fastcgi_temp_path $dir/temp/fastcgi;
  uwsgi_temp_path $dir/temp/uwsgi;
  scgi_temp_path $dir/temp/scgi;
  sendfile on;
  # Idle connections are left for the client to close: WinHTTP keeps them
  # for later requests, and one the server closed just as it was reused
  # would cost that request its read time-out.
  keepalive_timeout 300s;
  server {
    listen 127.0.0.1:$port;
    root $dir/root;
    location /slow/ {
      alias $dir/root/;
      limit_rate 2m;
    }
  }
}
CONF
}

case "$command" in
  start)
    stop_server
    mkdir -p "$dir/root" "$dir/logs" "$dir/temp"
    : >"$dir/logs/access.log"
    for _ in $(seq 1 40); do
      port=$((20000 + RANDOM % 40000))
      write_config "$port"
      # nginx exits at once when the port is taken; try another.
      if nginx -p "$dir" -c "$dir/nginx.conf" -e "$dir/logs/error.log" </dev/null >/dev/null 2>&1; then
        echo "$port" >"$dir/port"
        echo "content server on 127.0.0.1:$port, root $dir/root"
        exit 0
      fi
    done
    echo "content-server: nginx did not start; see $dir/logs/error.log" >&2
    exit 1
    ;;
  stop)
    stop_server
    ;;
  *)
    usage
    ;;
esac
