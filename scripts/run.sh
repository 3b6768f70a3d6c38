#!/usr/bin/env bash
# Builds Tavik and opens it on a sandboxed Windows machine: a Wine prefix of
# its own in sandbox/, seeded like a fresh machine (listener on 3389) when it
# is first made, and kept between runs. With no display set, Tavik opens on
# Xvfb; the command saves a screenshot, prints its path and closes Tavik.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${TAVIK_BUILD:-$root/build}
sandbox=${TAVIK_SANDBOX:-$root/sandbox}

source "$root/scripts/stage.sh"
# A network of its own, as the tests have: nothing it binds meets the host's.
tavik_stage --own-network -- "$0" "$@"
cmake -S "$root" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-i686.cmake" >/dev/null
cmake --build "$build" -j "$(nproc)" --target Tavik >/dev/null

headless=""
[ -n "${DISPLAY:-}" ] || headless=1
source "$root/scripts/wine-env.sh"
wine_env_start "$sandbox/prefix" "$sandbox/wine.log"
trap wine_env_stop EXIT

if [ ! -e "$sandbox/seeded" ]; then
  # The keys as a fresh Windows machine has them.
  for key in 'WinStations\RDP-Tcp' 'Wds\rdpwd\Tds\tcp'; do
    wine reg add "HKLM\\SYSTEM\\CurrentControlSet\\Control\\Terminal Server\\$key" \
      /v PortNumber /t REG_DWORD /d 3389 /f >>"$sandbox/wine.log" 2>&1
  done
  wine reg add 'HKLM\SYSTEM\CurrentControlSet\Services\SharedAccess\Parameters\FirewallPolicy\StandardProfile\GloballyOpenPorts\List' \
    /f >>"$sandbox/wine.log" 2>&1
  touch "$sandbox/seeded"
fi

cp "$build/ui/Tavik.exe" "$sandbox/Tavik.exe"
if [ -z "$headless" ]; then
  wine "$sandbox/Tavik.exe"
else
  wine "$sandbox/Tavik.exe" >>"$sandbox/wine.log" 2>&1 &
  pid=$!
  sleep "${TAVIK_SCREENSHOT_DELAY:-4}"
  shot="$sandbox/screenshot.png"
  import -window root "$shot"
  echo "$shot"
  kill "$pid" 2>/dev/null || true
fi
