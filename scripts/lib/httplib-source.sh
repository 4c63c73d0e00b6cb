#!/usr/bin/env bash
# The archive's libcpp-httplib-dev ships httplib.h split into declarations and
# a Linux shared library. The Windows build (the supplied web server, the test
# servers) needs the whole single-header library, which only the archive's
# source package holds: fetch it once, with Debian's patches, and keep the
# header outside the build tree.
set -euo pipefail
source "$(dirname "$0")/source-packages.sh"

dest="${QORVEX_DEPS:-/usr/local/src/qorvex}/cpp-httplib"
[ -f "$dest/httplib.h" ] && exit 0

version=$(dpkg-query -W -f='${source:Version}' libcpp-httplib-dev)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fetch_source_package cpp-httplib "$version" "$work"
$SUDO mkdir -p "$dest"
$SUDO cp "$work/src/httplib.h" "$work/src/LICENSE" "$dest/"
