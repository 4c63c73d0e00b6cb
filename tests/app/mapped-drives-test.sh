#!/usr/bin/env bash
# The install drive proposal and the drive chooser against drives mapped in a
# prefix of their own: D: optical, E: network, F: removable, G: and H: fixed
# (equal free space: the earlier wins).
#   mapped-drives-test.sh FORM_GALLERY_EXE
set -euo pipefail
gallery=$1
root="$(cd "$(dirname "$0")/../.." && pwd)"
source "$root/scripts/lib/env.sh"

work=$(mktemp -d)
export WINEPREFIX="$work/prefix"
cleanup() { wineserver -k </dev/null >/dev/null 2>&1 || true; rm -rf "$work"; }
trap cleanup EXIT
cp -a "$root/build/wine-prefix" "$WINEPREFIX"
export LC_ALL=zh_CN.UTF-8

for letter in d e f g h; do
  mkdir -p "$work/drive-$letter"
  ln -sfn "$work/drive-$letter" "$WINEPREFIX/dosdevices/$letter:"
done
wine reg add 'HKLM\Software\Wine\Drives' /v d: /t REG_SZ /d cdrom /f </dev/null >/dev/null 2>&1
wine reg add 'HKLM\Software\Wine\Drives' /v e: /t REG_SZ /d network /f </dev/null >/dev/null 2>&1
wine reg add 'HKLM\Software\Wine\Drives' /v f: /t REG_SZ /d floppy /f </dev/null >/dev/null 2>&1
# Drive types are read when the server starts.
wineserver -k </dev/null >/dev/null 2>&1 || true
wineserver -w

out=$(wine "$gallery" drives </dev/null 2>/dev/null | tr -d '\r')
echo "$out"
proposed=$(echo "$out" | sed -n 's/^proposed //p')
list=$(echo "$out" | sed -n 's/^list //p')

fail=0
[ "$proposed" = 'G:\QORVEX\' ] || { echo "expected G:\\QORVEX\\ proposed, got '$proposed'"; fail=1; }
# Every mapped drive is listed, from the highest letter down.
order=$(echo "$list" | tr ' ' '\n' | grep -E '^[C-H]:' | tr '\n' ' ')
[ "$order" = 'H:\ G:\ F:\ E:\ D:\ C:\ ' ] || { echo "expected H..C in the list, got '$order'"; fail=1; }
exit $fail
