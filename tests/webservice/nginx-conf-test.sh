#!/usr/bin/env bash
# The nginx.conf shipped in nginx/conf/, run by the package archive's nginx:
# a prefix laid out as the program lays out the nginx folder, a syntax check,
# then a live server on port 20061 answering the requests the cafe's pages
# make. Usage: nginx-conf-test.sh NGINX CONF_FOLDER
set -euo pipefail
nginx=$1
conf=$2
port=20061

trap '' PIPE
work=$(mktemp -d /tmp/qorvex-nginx-conf.XXXXXX)
pid=""
cleanup() {
  if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

fail() { echo "FAIL: $*"; [ -f "$work/logs/error.log" ] && cat "$work/logs/error.log"; exit 1; }

# The folders the service start creates, and a web root.
mkdir -p "$work"/conf "$work"/logs "$work"/html/empty "$work"/html/sub
for t in client_body_temp fastcgi_temp proxy_temp scgi_temp uwsgi_temp; do mkdir -p "$work/temp/$t"; done
cp "$conf/nginx.conf" "$conf/mime.types" "$work/conf/"
printf 'root page' >"$work/html/index.html"
printf 'sub page' >"$work/html/sub/index.html"
printf 'inner' >"$work/html/empty/inner.txt"
head -c 10240 /dev/zero | tr '\0' 'd' >"$work/html/0123.dat"
printf '[bar]\r\nid=1001\r\n' >"$work/html/config.ini"
printf 'outside' >"$work/secret.txt"
# Workers run as an unprivileged user when nginx is started as root.
chmod -R a+rX "$work"

"$nginx" -t -q -p "$work/" -c conf/nginx.conf -e "$work/logs/startup.log" || fail "nginx -t rejected nginx.conf"

"$nginx" -p "$work/" -c conf/nginx.conf -e "$work/logs/startup.log" -g 'daemon off;' </dev/null &
pid=$!
for _ in $(seq 1 100); do
  if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then break; fi
  kill -0 "$pid" 2>/dev/null || fail "nginx ended at start"
  sleep 0.1
done

# request METHOD PATH: the whole answer into $work/reply (bash alone: the
# build machine needs no HTTP client).
request() {
  exec 3<>"/dev/tcp/127.0.0.1/$port"
  # A refused request may be answered and closed before it is all written.
  printf '%s %s HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n' "$1" "$2" >&3 || true
  # nginx closes a connection it refused with the socket's input unread now
  # and then, which resets it: the answer has arrived before the reset and
  # is read all the same, the error after it is not a failure.
  cat <&3 >"$work/reply" 2>/dev/null || true
  exec 3<&-
}
status() { head -n1 "$work/reply" | cut -d' ' -f2; }
header() { grep -ai -m1 "^$1:" "$work/reply" | cut -d' ' -f2- | tr -d '\r'; }
body_size() {  # the answer's size less its head (the lines up to the empty one)
  echo $(( $(stat -c %s "$work/reply") - $(sed -n '1,/^\r$/p' "$work/reply" | wc -c) ))
}
expect() {  # expect WHAT GOT WANTED
  [ "$2" = "$3" ] || fail "$1: got '$2', wanted '$3'"
  echo "ok: $1"
}

request GET /
expect "root page" "$(status) $(header Content-Type)" "200 text/html"
expect "root page body" "$(sed '1,/^\r$/d' "$work/reply")" "root page"
request GET /sub/
expect "folder index" "$(status) $(header Content-Type)" "200 text/html"
request GET /0123.dat
expect "digest cache file" "$(status) $(header Content-Type) $(body_size)" "200 application/octet-stream 10240"
request GET /config.ini
expect "cafe id" "$(status) $(header Content-Type)" "200 text/plain"
request HEAD /0123.dat
expect "HEAD" "$(status) $(header Content-Length) $(body_size)" "200 10240 0"
request GET /empty/
expect "no listing" "$(status)" "403"
grep -aq inner.txt "$work/reply" && fail "a folder listing"
request GET /missing.html
expect "missing file" "$(status)" "404"
request GET /../secret.txt
expect "outside the root" "$(status)" "400"
grep -aq outside "$work/reply" && fail "a byte from outside the root"
request POST /index.html
expect "POST refused" "$(status)" "403"

[ -f "$work/logs/nginx.pid" ] || fail "no pid file in logs/"
[ -f "$work/logs/access.log" ] && fail "an access log was written"
echo "nginx.conf works with $("$nginx" -v 2>&1)"
