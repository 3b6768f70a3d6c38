#!/usr/bin/env bash
# Runs the fuzz drivers for as long as asked (default 60 s each), with a
# seed of the caller's choosing: bench/fuzz.sh [SECONDS [SEED]].
# Prints each target's iterations and findings; exits 1 on any finding.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${TAVIK_BUILD:-$root/build}
seconds=${1:-60}
seed=${2:-0x7A71C5EED}

source "$root/scripts/stage.sh"
tavik_stage -- "$0" "$@"
cmake -S "$root" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-i686.cmake" >/dev/null
cmake --build "$build" -j "$(nproc)" --target text_fuzz >/dev/null

status=0
echo "pure parts, native, under the address and undefined-behaviour sanitizers:"
"$root/tests/fuzz/native.sh" "$build/tests/fuzz/native/pure_fuzz" --seconds "$seconds" --seed "$seed" || status=1
echo "texts, under Wine:"
source "$root/scripts/wine-env.sh"
wine_env_start "$build/wineprefix" "$build/wine.log"
trap wine_env_stop EXIT
wine "$build/tests/fuzz/text_fuzz.exe" --seconds "$seconds" --seed "$seed" 2>/dev/null || status=1
exit $status
