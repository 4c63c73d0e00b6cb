# Shared environment for the project's scripts. Sourced, not run.
QORVEX_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
export QORVEX_ROOT
# An exported WINEPREFIX wins; otherwise the project keeps its own prefix.
export WINEPREFIX="${WINEPREFIX:-$QORVEX_ROOT/build/wine-prefix}"
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-winemenubuilder.exe=d}"
export WINEARCH=win64
