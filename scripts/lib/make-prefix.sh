#!/usr/bin/env bash
# Creates the Wine prefix once. Runs Wine in code page 936 and keeps the shell's
# menu builder off so nothing is written outside the prefix.
set -euo pipefail
source "$(dirname "$0")/env.sh"

marker="$WINEPREFIX/.qorvex-prefix-ready"
[ -f "$marker" ] && exit 0

echo "setup: creating Wine prefix $WINEPREFIX"
rm -rf "$WINEPREFIX"
mkdir -p "$WINEPREFIX"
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
