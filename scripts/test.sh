#!/usr/bin/env bash
# Installs what is missing, cross-builds Tavik and its tests, and runs the
# tests under Wine in a prefix of their own, on Xvfb when no display is set.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${TAVIK_BUILD:-$root/build}

# Wine's sockets are the host's, and the tests bind real ports: as root the
# suite gets a network of its own.
source "$root/scripts/stage.sh"
tavik_stage --own-network -- "$0" "$@"
if [ -n "${TAVIK_PORTS_SHARED:-}" ]; then
  echo "test: not root, so the tests share this machine's ports; a program that holds 3389, 3390 or 47001 makes them fail" >&2
fi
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
# A test that crashes fails at once: without a debugger named, Wine ends the
# process instead of holding it in winedbg until ctest's time-out.
wine reg delete 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' /v Debugger /f >>"$build/wine.log" 2>&1 </dev/null || true

# A second machine, for the tests that connect from outside.
tavik_peer_start
trap 'tavik_peer_stop; wine_env_stop' EXIT

cd "$build"
# Every pass runs, whatever an earlier one gave; the counts of all of them
# end the run.
passed=0 failed=0 passes=""
ctest_pass() { # NAME CTEST-ARGUMENTS...
  local name=$1 out="$build/ctest-$1.out" code counts p f
  shift
  code=0
  ctest --output-on-failure -j "$(nproc)" "$@" 2>&1 | tee "$out" || code=$?
  counts=$(sed -n 's/^[0-9]*% tests passed, \([0-9]*\) tests\{0,1\} failed out of \([0-9]*\)$/\1 \2/p' "$out" | tail -n1)
  if grep -q '^No tests were found' "$out"; then
    p=0 f=0 # a selection (-R) that holds none of this pass's tests
  elif [ -n "$counts" ]; then
    f=${counts% *}
    p=$((${counts#* } - f))
  else
    p=0 f=1 # ctest itself failed before it counted
  fi
  [ "$code" -eq 0 ] || [ "$f" -gt 0 ] || f=1
  passed=$((passed + p)) failed=$((failed + f))
  passes="$passes$name: $p passed, $f failed"$'\n'
}
ctest_pass "$LC_ALL" "$@"

# The tests labelled "locale" again, on machines whose ANSI code page is not
# 936, each in a prefix booted under its locale: English under en_US (1252),
# and under ja_JP (932) the Chinese texts, asked for with TAVIK_LANG=zh.
# TAVIK_EXPECT_LANG tells the tests which texts to expect.
locale_run() { # LOCALE EXPECTED [TAVIK_LANG]
  local name=${1%%.*}
  wine_env_stop
  export LC_ALL=$1 TAVIK_EXPECT_LANG=$2
  if [ -n "${3:-}" ]; then export TAVIK_LANG=$3; else unset TAVIK_LANG; fi
  shift 3
  WINEPREFIX="$build/wineprefix-$name" wineserver -k >/dev/null 2>&1 || true
  WINEPREFIX="$build/wineprefix-$name" wineserver -w >/dev/null 2>&1 || true
  wine_env_start "$build/wineprefix-$name" "$build/wine-$name.log"
  wine reg delete 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' /v Debugger /f \
    >>"$build/wine-$name.log" 2>&1 </dev/null || true
  echo "test: again under $LC_ALL, expecting $TAVIK_EXPECT_LANG texts${TAVIK_LANG:+ (TAVIK_LANG=$TAVIK_LANG)}" >&2
  ctest_pass "$LC_ALL" -L locale "$@"
}
locale_run en_US.UTF-8 en "" "$@"
locale_run ja_JP.UTF-8 zh zh "$@"
printf '\n%s' "$passes"
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
