#!/usr/bin/env bash
# libsodium for the Windows build: the package archive's source of the same
# version as the native libsodium-dev, with Debian's patches, cross-built
# once with MinGW-w64 into a static library and kept outside the build tree.
# A later run finds it and returns at once.
set -euo pipefail
source "$(dirname "$0")/source-packages.sh"

dest="${QORVEX_DEPS:-/usr/local/src/qorvex}/libsodium-mingw64"
version=$(dpkg-query -W -f='${source:Version}' libsodium-dev)
if [ -f "$dest/lib/libsodium.a" ] && [ "$(cat "$dest/version" 2>/dev/null)" = "$version" ]; then
  exit 0
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fetch_source_package libsodium "$version" "$work"
echo "setup: cross-building libsodium $version for Windows (about a minute)"
(
  cd "$work/src"
  ./autogen.sh -s >"$work/build.log" 2>&1
  ./configure --host=x86_64-w64-mingw32 --disable-shared --enable-static --disable-dependency-tracking \
    CC=x86_64-w64-mingw32-gcc-posix --prefix="$work/prefix" >>"$work/build.log" 2>&1
  make -j"$(nproc 2>/dev/null || echo 2)" install >>"$work/build.log" 2>&1
) || { tail -30 "$work/build.log" >&2; echo "setup: the libsodium cross-build failed" >&2; exit 1; }
echo "$version" >"$work/prefix/version"

# Into place whole: an interrupted build leaves no half library behind. Only
# a folder this script made before is replaced.
$SUDO mkdir -p "$(dirname "$dest")"
if [ -e "$dest" ]; then
  if [ ! -f "$dest/version" ]; then
    echo "setup: $dest exists and was not made by this script; it is left as it is" >&2
    exit 1
  fi
  $SUDO rm -rf "$dest"
fi
$SUDO rm -rf "$dest.partial"
$SUDO cp -a "$work/prefix" "$dest.partial"
$SUDO mv "$dest.partial" "$dest"
