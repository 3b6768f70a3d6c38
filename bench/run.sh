#!/usr/bin/env bash
# Prints Tavik's benchmark figures: start-up time against an empty dialog,
# the size of both executables, and the DLLs Tavik imports.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${TAVIK_BUILD:-$root/build}

source "$root/scripts/stage.sh"
tavik_stage -- "$0" "$@"
cmake -S "$root" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-i686.cmake" >/dev/null
cmake --build "$build" -j "$(nproc)" --target Tavik tavikctl empty_dialog template_dialog startup_bench >/dev/null

source "$root/scripts/wine-env.sh"
wine_env_start "$build/wineprefix" "$build/wine.log"
trap wine_env_stop EXIT

exe="$build/ui/Tavik.exe"
wine "$build/bench/startup_bench.exe" "$(winepath -w "$exe")" "$(winepath -w "$build/bench/empty_dialog.exe")" "${1:-15}" 2>/dev/null
echo "the same against what Tavik must do before its own work (its template, sockets, the registry):"
wine "$build/bench/startup_bench.exe" "$(winepath -w "$exe")" "$(winepath -w "$build/bench/template_dialog.exe")" "${1:-15}" 2>/dev/null |
  sed -n 's/^  ratio *\([0-9.]*\).*/  ratio                 \1 (for information)/p'
echo "and that floor against the empty dialog:"
wine "$build/bench/startup_bench.exe" "$(winepath -w "$build/bench/template_dialog.exe")" "$(winepath -w "$build/bench/empty_dialog.exe")" "${1:-15}" 2>/dev/null |
  sed -n 's/^  ratio *\([0-9.]*\).*/  ratio                 \1 (for information)/p'
size=$(stat -c %s "$exe")
echo "size of Tavik.exe  $size bytes ($((size / 1024)) KB; target <= 64 KB)"
ctl=$(stat -c %s "$build/cli/tavikctl.exe")
echo "size of tavikctl   $ctl bytes ($((ctl / 1024)) KB)"
echo "DLLs it imports:   $(i686-w64-mingw32-objdump -p "$exe" | awk '/DLL Name/ {print $3}' | tr '\n' ' ')"
