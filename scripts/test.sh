#!/usr/bin/env bash
# Installs what is missing, cross-builds Tavik and its tests, and runs the
# tests under Wine in a prefix of their own, on Xvfb when no display is set.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${TAVIK_BUILD:-$root/build}

"$root/scripts/setup.sh"
cmake -S "$root" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-i686.cmake" >/dev/null
cmake --build "$build" -j "$(nproc)"

source "$root/scripts/wine-env.sh"
# One port the bench's system keeps from programs; the tests read it here.
export TAVIK_RESERVED_PORTS=47001
# A wineserver left over from an interrupted run would lack that reservation.
WINEPREFIX="$build/wineprefix" wineserver -k >/dev/null 2>&1 || true
WINEPREFIX="$build/wineprefix" wineserver -w >/dev/null 2>&1 || true
wine_env_start "$build/wineprefix" "$build/wine.log"
trap wine_env_stop EXIT

cd "$build"
ctest --output-on-failure -j "$(nproc)" "$@"
