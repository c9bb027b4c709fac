#!/usr/bin/env bash
# The 64-bit Windows build (mingw-w64, warnings as errors) and its whole test
# suite under Wine.
set -euo pipefail
cd "$(dirname "$0")/../.."

export CI=true
export WINEDEBUG=-all
# A Wine prefix of the build's own, so the stage neither depends on nor
# changes the user's; mono and gecko are not needed and would only be offered.
export WINEPREFIX="$PWD/build/windows/wine"
export WINEDLLOVERRIDES="mscoree,mshtml="
export WINEARCH=win64
mkdir -p "$WINEPREFIX"

# The prefix's wineserver lingers a few seconds after the last program; stop
# it when the stage ends, however it ends, so nothing outlives the stage. The
# prefix is the stage's own, so no one else's server is touched.
stop_wineserver() {
    wineserver -k >/dev/null 2>&1 || true
}
trap stop_wineserver EXIT

# Creating the prefix takes a while; do it once, up front and quietly.
if [ ! -f "$WINEPREFIX/system.reg" ]; then
    wineboot -i </dev/null >/dev/null 2>&1 || {
        echo "wineboot could not create the Wine prefix $WINEPREFIX" >&2
        exit 1
    }
    # Wine's own services end once nothing runs; never wait forever for it.
    timeout 120 wineserver -w || true
fi

cmake --workflow --preset windows --fresh </dev/null
