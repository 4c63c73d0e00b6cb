#!/usr/bin/env bash
# The demo publisher's minisign key pair, made once without a password:
# scripts/run signs the demo content with it and pins its public key, so the
# demo runs the signed path a real release runs. A demo key only: it lives
# in the build folder and signs nothing else.
set -euo pipefail
source "$(dirname "$0")/env.sh"

dir="$QORVEX_ROOT/build/demo-key"
[ -s "$dir/demo.pub" ] && [ -s "$dir/demo.key" ] && exit 0
mkdir -p "$dir"
echo "setup: making the demo publisher's signing key"
minisign -G -W -f -p "$dir/demo.pub.part" -s "$dir/demo.key.part" </dev/null >/dev/null
mv "$dir/demo.key.part" "$dir/demo.key"
mv "$dir/demo.pub.part" "$dir/demo.pub"
