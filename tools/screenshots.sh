#!/usr/bin/env bash
# Takes the README's screenshots of the real program, on Xvfb, in a fresh
# prefix of their own: docs/main-dialog.png and docs/about-box.png.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${TAVIK_BUILD:-$root/build}

source "$root/scripts/stage.sh"
tavik_stage -- "$0" "$@"
cmake -S "$root" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-i686.cmake" >/dev/null
cmake --build "$build" -j "$(nproc)" --target Tavik shot_helper >/dev/null

unset DISPLAY
source "$root/scripts/wine-env.sh"
wine_env_start "$build/shots-prefix" "$build/shots.log"
trap wine_env_stop EXIT
for key in 'WinStations\RDP-Tcp' 'Wds\rdpwd\Tds\tcp'; do
  wine reg add "HKLM\\SYSTEM\\CurrentControlSet\\Control\\Terminal Server\\$key" \
    /v PortNumber /t REG_DWORD /d 3389 /f >>"$build/shots.log" 2>&1
done

mkdir -p "$root/docs"
wine "$build/ui/Tavik.exe" >>"$build/shots.log" 2>&1 &
shoot() { # NAME x y w h
  import -window root -crop "$3x$4+$1+$2" +repage "$root/docs/$5.png"
}
read -r x y w h < <(wine "$build/tools/shot_helper.exe" main 2>/dev/null | tr -d '\r')
shoot "$x" "$y" "$w" "$h" main-dialog
read -r x y w h < <(wine "$build/tools/shot_helper.exe" about 2>/dev/null | tr -d '\r')
shoot "$x" "$y" "$w" "$h" about-box
echo "$root/docs/main-dialog.png $root/docs/about-box.png"
