#!/usr/bin/env bash
# The archive's libcpp-httplib-dev ships httplib.h split into declarations and
# a Linux shared library. The Windows build (the supplied web server, the test
# servers) needs the whole single-header library, which only the archive's
# source package holds: fetch it once with apt-get source, apply Debian's
# patches, and keep the header outside the build tree.
set -euo pipefail

dest="${QORVEX_DEPS:-/usr/local/src/qorvex}/cpp-httplib"
[ -f "$dest/httplib.h" ] && exit 0

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

version=$(dpkg-query -W -f='${source:Version}' libcpp-httplib-dev)
if ! apt-get source --print-uris "cpp-httplib=$version" >/dev/null 2>&1; then
  echo "setup: enabling the archive's source packages"
  uris=$(grep -h -m1 -E '^URIs:.*debian/?$' /etc/apt/sources.list.d/*.sources 2>/dev/null | awk '{print $2}' || true)
  [ -n "$uris" ] || uris=http://deb.debian.org/debian
  suite=$(. /etc/os-release && echo "$VERSION_CODENAME")
  printf 'Types: deb-src\nURIs: %s\nSuites: %s %s-updates\nComponents: main\nSigned-By: /usr/share/keyrings/debian-archive-keyring.gpg\n' \
    "$uris" "$suite" "$suite" | $SUDO tee /etc/apt/sources.list.d/qorvex-src.sources >/dev/null
  $SUDO apt-get update -q </dev/null >/dev/null
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
echo "setup: fetching the cpp-httplib $version source package"
(cd "$work" && apt-get source --download-only -q "cpp-httplib=$version" </dev/null >/dev/null 2>&1)
mkdir "$work/src"
tar -xf "$work"/cpp-httplib_*.orig.tar.* -C "$work/src" --strip-components=1
tar -xf "$work"/cpp-httplib_*.debian.tar.* -C "$work/src"
if [ -f "$work/src/debian/patches/series" ]; then
  while read -r p; do
    case "$p" in ''|'#'*) continue ;; esac
    patch -s -d "$work/src" -p1 <"$work/src/debian/patches/$p"
  done <"$work/src/debian/patches/series"
fi
$SUDO mkdir -p "$dest"
$SUDO cp "$work/src/httplib.h" "$work/src/LICENSE" "$dest/"
