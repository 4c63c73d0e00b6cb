# Sourced by the web server's benchmarks: a ZUT_nginx.exe of their own
# under Wine. Needs env.sh sourced first.
#
#   start_webserver FOLDER LISTEN FIRST_PORT
#     FOLDER/nginx holds the executable and an html\ web root already; this
#     writes conf\server.ini for the first free port from FIRST_PORT on,
#     starts the server, waits until it takes connections and sets
#     WEBSERVER_PORT and WEBSERVER_PID. The server is ended when the script
#     exits.
#   webserver_kib FIELD
#     a field of the server process's /proc status in KiB (VmRSS, RssAnon).

start_webserver() {
  local folder=$1 listen=$2 port=$3
  while (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; do port=$((port + 1)); done
  mkdir -p "$folder/nginx/conf"
  printf '[server]\r\nlisten=%s\r\nport=%s\r\n' "$listen" "$port" >"$folder/nginx/conf/server.ini"
  scripts/lib/wine-run.sh "$folder/nginx/ZUT_nginx.exe" </dev/null >/dev/null 2>&1 &
  WEBSERVER_PID=$!
  WEBSERVER_PORT=$port
  trap 'kill "$WEBSERVER_PID" 2>/dev/null || true; wait "$WEBSERVER_PID" 2>/dev/null || true' EXIT
  for _ in $(seq 1 200); do (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break; sleep 0.05; done
}

webserver_kib() {
  local pid
  pid=$(pgrep -x 'ZUT_nginx.exe' | head -1 || true)
  [ -n "$pid" ] && awk -v field="$1:" '$1 == field {print $2}' "/proc/$pid/status" 2>/dev/null || echo 0
}
