#!/usr/bin/env bash
# Creates the Wine prefix once. Runs Wine in code page 936 and keeps the shell's
# menu builder off so nothing is written outside the prefix.
#
# It never removes or changes a folder it did not make: an absent or empty
# folder is made into the project's prefix; a folder this script began and
# did not finish (it carries the "creating" marker) is made again; anything
# else that is not the finished project prefix is refused, with a message
# naming WINEPREFIX, and left exactly as it is.
set -euo pipefail
source "$(dirname "$0")/env.sh"

marker="$WINEPREFIX/.qorvex-prefix-ready"
creating="$WINEPREFIX/.qorvex-prefix-creating"
[ -f "$marker" ] && exit 0

if [ -e "$WINEPREFIX" ] && [ ! -d "$WINEPREFIX" ]; then
  echo "setup: WINEPREFIX=$WINEPREFIX is not a folder; unset WINEPREFIX to use the project's own prefix" >&2
  exit 1
fi
if [ -d "$WINEPREFIX" ] && [ -n "$(ls -A "$WINEPREFIX")" ]; then
  if [ ! -f "$creating" ]; then
    echo "setup: WINEPREFIX=$WINEPREFIX is a folder the project did not make (a Wine prefix of its own?);" >&2
    echo "setup: it is left untouched. Unset WINEPREFIX to use the project's prefix, or point it at an absent or empty folder." >&2
    exit 1
  fi
  # Our own creation, cut short: what is in it is ours; the folder itself
  # may have been someone's empty folder, so it stays.
  echo "setup: finishing the interrupted Wine prefix $WINEPREFIX"
  wineserver -k </dev/null >/dev/null 2>&1 || true
  find "$WINEPREFIX" -mindepth 1 -delete
fi

echo "setup: creating Wine prefix $WINEPREFIX"
mkdir -p "$WINEPREFIX"
touch "$creating"
export LC_ALL=zh_CN.UTF-8
WINEDLLOVERRIDES="winemenubuilder.exe=d;mscoree=d;mshtml=d" wineboot -i </dev/null >/dev/null 2>&1
wineserver -w

# A fresh prefix links Desktop, Documents and the others to the Linux home
# folder; shortcuts written "on the desktop" would land there.
for u in "$WINEPREFIX"/drive_c/users/*/; do
  case "$u" in */Public/) continue ;; esac
  for d in Desktop Documents Downloads Music Pictures Videos Templates; do
    if [ -L "$u$d" ]; then rm "$u$d"; mkdir "$u$d"; fi
  done
done

# Without a window manager, hiding an unmanaged window costs seconds.
wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f </dev/null >/dev/null 2>&1
wineserver -w
touch "$marker"
rm -f "$creating"
