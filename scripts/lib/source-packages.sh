#!/usr/bin/env bash
# Sourced by the set-up scripts that build from the archive's source
# packages. fetch_source_package PACKAGE VERSION DIR downloads the source
# package into DIR, unpacks it into DIR/src and applies Debian's patches,
# first enabling the archive's source packages when apt cannot see them.
# Nothing is taken from anywhere but the package archive.

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

enable_source_packages() {
  local wanted=$1 uris suite
  apt-get source --print-uris "$wanted" >/dev/null 2>&1 && return 0
  echo "setup: enabling the archive's source packages"
  uris=$(grep -h -m1 -E '^URIs:.*debian/?$' /etc/apt/sources.list.d/*.sources 2>/dev/null | awk '{print $2}' || true)
  [ -n "$uris" ] || uris=http://deb.debian.org/debian
  suite=$(. /etc/os-release && echo "$VERSION_CODENAME")
  # A file of its own, so nothing the machine had is changed.
  printf 'Types: deb-src\nURIs: %s\nSuites: %s %s-updates\nComponents: main\nSigned-By: /usr/share/keyrings/debian-archive-keyring.gpg\n' \
    "$uris" "$suite" "$suite" | $SUDO tee /etc/apt/sources.list.d/qorvex-src.sources >/dev/null
  $SUDO apt-get update -q </dev/null >/dev/null
}

fetch_source_package() {
  local package=$1 version=$2 work=$3 p
  enable_source_packages "$package=$version"
  echo "setup: fetching the $package $version source package"
  (cd "$work" && apt-get source --download-only -q "$package=$version" </dev/null >/dev/null 2>&1)
  mkdir "$work/src"
  tar -xf "$work/${package}_"*.orig.tar.* -C "$work/src" --strip-components=1
  tar -xf "$work/${package}_"*.debian.tar.* -C "$work/src"
  if [ -f "$work/src/debian/patches/series" ]; then
    while read -r p; do
      case "$p" in ''|'#'*) continue ;; esac
      patch -s -d "$work/src" -p1 <"$work/src/debian/patches/$p"
    done <"$work/src/debian/patches/series"
  fi
}
