#!/usr/bin/env bash
# The content server of the end-to-end and soak tests: the demo tree, served
# by the package archive's nginx.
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
