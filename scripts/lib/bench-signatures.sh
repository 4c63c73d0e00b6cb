#!/usr/bin/env bash
# The check of a signed list: prints list_verify_ms, the median of 20 checks
# of a 1 MiB list (25 000 entries) against its prehashed minisign signature,
# by the program's own code built for Windows and run under Wine (the
# native build's figure and the legacy signature's go to stderr).
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/lib/env.sh

for preset in native-release win64; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" --target list_verify_bench >&2
done

work=build/bench/signatures
mkdir -p "$work"
if [ ! -s "$work/bench.pub" ]; then
  minisign -G -W -f -p "$work/bench.pub" -s "$work/bench.key" </dev/null >/dev/null
fi
key=$(sed -n 2p "$work/bench.pub")
list="$work/md5.txt"
if [ ! -s "$list" ]; then
  # 25 000 lines of 42 bytes: a digest, "=", a short path, CR LF.
  awk 'BEGIN { srand(7); for (i = 0; i < 25000; i++) {
         d = ""; for (j = 0; j < 4; j++) d = d sprintf("%08x", int(rand() * 4294967296));
         printf "%s=\\f%05d\r\n", d, i } }' >"$list.tmp"
  mv "$list.tmp" "$list"
fi
minisign -S -s "$work/bench.key" -m "$list" -x "$list.minisig" </dev/null >/dev/null
minisign -S -l -s "$work/bench.key" -m "$list" -x "$list.legacy.minisig" </dev/null >/dev/null

winpath() { echo "Z:$(realpath -m "$1" | tr / '\\')"; }
read -r verdict bytes native_ms _ < <(build/native-release/tests/list_verify_bench "$list" "$list.minisig" "$key" 20)
read -r wine_verdict _ wine_ms _ < <(scripts/lib/wine-run.sh build/win64/tests/list_verify_bench.exe \
  "$(winpath "$list")" "$(winpath "$list.minisig")" "$key" 20 | tr -d '\r')
read -r legacy_verdict _ legacy_ms _ < <(scripts/lib/wine-run.sh build/win64/tests/list_verify_bench.exe \
  "$(winpath "$list")" "$(winpath "$list.legacy.minisig")" "$key" 20 | tr -d '\r')
if [ "$verdict" != accepted ] || [ "$wine_verdict" != accepted ] || [ "$legacy_verdict" != accepted ]; then
  echo "bench-signatures: a genuine signature was refused ($verdict, $wine_verdict, $legacy_verdict)" >&2
  exit 1
fi
echo "bench-signatures: $bytes-byte list, prehashed: ${wine_ms} ms under Wine, ${native_ms} ms natively; legacy: ${legacy_ms} ms under Wine" >&2
echo "list_verify_ms: $wine_ms"
