#!/usr/bin/env bash
# The soak's content server: the demo tree (with the web server's files in
# the program folder list), served by the package archive's nginx.
#   content.sh start DIR CLIENT_EXE DIST  |  content.sh stop DIR
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
case "$1" in
  start)
    "$root/scripts/demo/make-content.sh" "$2" "$3" "$4"
    "$root/scripts/lib/content-server.sh" start "$2"
    ;;
  stop)
    "$root/scripts/lib/content-server.sh" stop "$2"
    ;;
esac
