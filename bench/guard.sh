#!/usr/bin/env bash
# Prints the guard's figures: bench/guard.sh [ROUNDS]; bench/guard.sh steps
# prints each step of one change applied at once and of its way back. Runs in the tests'
# prefix, on the tests' stand-in listener and firewall, inside a network of
# its own when run as root.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${TAVIK_BUILD:-$root/build}
source "$root/scripts/stage.sh"
tavik_stage --own-network -- "$0" "$@"
cmake -S "$root" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-i686.cmake" >/dev/null
cmake --build "$build" -j "$(nproc)" --target guard_bench apply_floor tavikctl standin_service standin_firewall >/dev/null

source "$root/scripts/wine-env.sh"
WINEPREFIX="$build/wineprefix" wineserver -k >/dev/null 2>&1 || true
wine_env_start "$build/wineprefix" "$build/wine.log"
tavik_peer_start
trap 'tavik_peer_stop; wine_env_stop' EXIT
# The bench program sits in bench/, tavikctl where the tests find it.
mkdir -p "$build/tests/bench"
cp "$build/bench/guard_bench.exe" "$build/tests/bench/guard_bench.exe"
wine "$build/tests/bench/guard_bench.exe" "${1:-5}" 2>/dev/null
