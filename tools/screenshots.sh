#!/usr/bin/env bash
# Takes the README's screenshots of the real program, on Xvfb, each set in a
# fresh prefix of its own booted under its locale:
#   docs/main-dialog.png, docs/about-box.png        Chinese, code page 936
#   docs/main-dialog-en.png, docs/about-box-en.png  English, code page 1252
#   docs/main-dialog-zh-1252.png                    Chinese (TAVIK_LANG=zh), code page 1252
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${TAVIK_BUILD:-$root/build}

source "$root/scripts/stage.sh"
tavik_stage -- "$0" "$@"
cmake -S "$root" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-i686.cmake" >/dev/null
cmake --build "$build" -j "$(nproc)" --target Tavik shot_helper >/dev/null

unset DISPLAY
source "$root/scripts/wine-env.sh"
trap wine_env_stop EXIT
mkdir -p "$root/docs"

# shoot_set LOCALE TAVIK_LANG MAIN-NAME [ABOUT-NAME]
shoot_set() {
  export LC_ALL=$1
  if [ -n "$2" ]; then export TAVIK_LANG=$2; else unset TAVIK_LANG; fi
  local prefix="$build/shots-prefix-${1%%.*}" log="$build/shots-${1%%.*}.log"
  wine_env_start "$prefix" "$log"
  for key in 'WinStations\RDP-Tcp' 'Wds\rdpwd\Tds\tcp'; do
    wine reg add "HKLM\\SYSTEM\\CurrentControlSet\\Control\\Terminal Server\\$key" \
      /v PortNumber /t REG_DWORD /d 3389 /f >>"$log" 2>&1
  done
  wine "$build/ui/Tavik.exe" >>"$log" 2>&1 &
  local x y w h
  read -r x y w h < <(wine "$build/tools/shot_helper.exe" main 2>/dev/null | tr -d '\r')
  import -window root -crop "${w}x${h}+$x+$y" +repage "$root/docs/$3.png"
  echo "$root/docs/$3.png"
  if [ -n "${4:-}" ]; then
    read -r x y w h < <(wine "$build/tools/shot_helper.exe" about 2>/dev/null | tr -d '\r')
    import -window root -crop "${w}x${h}+$x+$y" +repage "$root/docs/$4.png"
    echo "$root/docs/$4.png"
  fi
  wine_env_stop
}
shoot_set zh_CN.UTF-8 "" main-dialog about-box
shoot_set en_US.UTF-8 "" main-dialog-en about-box-en
shoot_set en_US.UTF-8 zh main-dialog-zh-1252
