#!/usr/bin/env bash
# Generates the demo content server's tree in DIR/root:
#   md5_server.txt   the program folder list (the local web page)
#   md5.txt          the client package list (the client program, package files)
#   md5data/         one copy of every listed file, named by its digest
#   mirrored paths   every listed file under its own path too
#   gallery/vendors/echarts/echarts-all-3.js   a stand-in for the charting script
#
#   make-content.sh DIR CLIENT_EXE [DIST]
# With DIST (the install-folder image), the program folder list also carries
# the web server and its configuration, so a copy installed with nothing but
# its executable fetches them. With SIGNING_KEY naming a minisign secret key
# without a password, both lists are signed as a publisher signs them, the
# signatures beside them (md5_server.txt.minisig, md5.txt.minisig).
set -euo pipefail
dir=$1
client=$2
dist=${3:-}
here="$(cd "$(dirname "$0")" && pwd)"
root="$dir/root"
rm -rf "$root"
mkdir -p "$root/md5data" "$root/gallery/vendors/echarts"

# Files by list, as "list path source" lines.
src="$dir/src"
rm -rf "$src"
mkdir -p "$src"
cp "$here/index.html" "$src/index.html"
printf '{"games":["英雄联盟","绝地求生","穿越火线"],"updated":"%s"}\n' "$(date -u +%Y-%m-%d)" >"$src/games.json"
printf 'Qorvex demo package file\r\n' >"$src/readme.txt"
convert -size 320x80 xc:'#19a15f' -fill white -pointsize 28 -gravity center \
  -font "$(fc-match -f '%{file}' 'WenQuanYi Micro Hei')" -annotate 0 '星河网咖 欢迎您' "$src/banner.png" 2>/dev/null \
  || printf 'banner' >"$src/banner.png"
cp "$client" "$src/qorvex.exe"

# Folders are made one level at a time, in list order: a parent's files
# come before its children's, so a fresh install gets everything in one pass.
entries=()
if [ -n "$dist" ]; then
  for file in ZUT_nginx.exe conf/server.ini conf/nginx.conf conf/mime.types; do
    [ -f "$dist/nginx/$file" ] || continue
    name="nginx-$(echo "$file" | tr / -)"
    cp "$dist/nginx/$file" "$src/$name"
    entries+=("md5_server.txt \\nginx\\$(echo "$file" | tr / '\\') $name")
  done
fi
entries+=(
  "md5_server.txt \\nginx\\html\\index.html index.html"
  "md5.txt \\qorvex.exe qorvex.exe"
  "md5.txt \\data\\games.json games.json"
  "md5.txt \\data\\readme.txt readme.txt"
  "md5.txt \\images\\banner.png banner.png"
)
: >"$root/md5_server.txt"
: >"$root/md5.txt"
for entry in "${entries[@]}"; do
  read -r list path file <<<"$entry"
  digest=$(md5sum "$src/$file" | cut -c1-32)
  printf '%s=%s\r\n' "$digest" "$path" >>"$root/$list"
  cp "$src/$file" "$root/md5data/$digest.dat"
  mirror="$root/$(echo "$path" | tr '\\' '/')"
  mkdir -p "$(dirname "$mirror")"
  cp "$src/$file" "$mirror"
done
if [ -n "${SIGNING_KEY:-}" ]; then
  for list in md5_server.txt md5.txt; do
    minisign -S -s "$SIGNING_KEY" -m "$root/$list" </dev/null >/dev/null
  done
fi
printf '/* Demo stand-in for the ECharts 3 full build. */\nwindow.echarts = window.echarts || {};\n' \
  >"$root/gallery/vendors/echarts/echarts-all-3.js"
