#!/usr/bin/env bash
# Installs what is missing, cross-builds Tavik and its tests, and runs the
# tests under Wine in a prefix of their own, on Xvfb when no display is set.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${TAVIK_BUILD:-$root/build}

# Wine's sockets are the host's, and the tests bind real ports: as root the
# suite gets a network of its own, and namespaces whose mounts and processes
# end with it however it ends. What an earlier run left is cleared first.
source "$root/scripts/stage.sh"
tavik_stage --own-network --sweep "$build" -- "$0" "$@"
if [ -n "${TAVIK_PORTS_SHARED:-}" ]; then
  echo "test: not root, so the tests share this machine's ports; a program that holds 3389, 3390 or 47001 makes them fail" >&2
fi
# TAVIK_SKIP_BUILD: the suite's own test of a killed run starts the
# machines of a run that has nothing to build.
if [ -z "${TAVIK_SKIP_BUILD:-}" ]; then
  cmake -S "$root" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-i686.cmake" >/dev/null
  cmake --build "$build" -j "$(nproc)"
fi

source "$root/scripts/wine-env.sh"
source "$root/scripts/slots.sh"
# One port the bench's system keeps from programs; the tests read it here.
export TAVIK_RESERVED_PORTS=47001
export TAVIK_PEER_SCRIPT="$root/tests/support/peer.py"
# The desktop tests run side by side, each on a machine of its own: half as
# many as there are cores, at most 8 (TAVIK_MACHINES sets it).
machines=${TAVIK_MACHINES:-$(($(nproc) / 2))}
[ "$machines" -ge 1 ] || machines=1
[ "$machines" -le 8 ] || machines=8
slots="$build/slots"
trap 'tavik_slots_stop; tavik_peer_stop; wine_env_stop' EXIT

# A pass of ctest on machines made from the prefix booted under LC_ALL.
passed=0 failed=0 passes=""
ctest_pass() { # PREFIX CTEST-ARGUMENTS...
  local prefix=$1 name=$LC_ALL out code counts p f jobs why
  shift
  out="$build/ctest-$name.out"
  # A wineserver left over from an interrupted run would lack the reservation.
  WINEPREFIX="$prefix" wineserver -k >/dev/null 2>&1 || true
  WINEPREFIX="$prefix" wineserver -w >/dev/null 2>&1 || true
  wine_env_start "$prefix" "$prefix.log"
  # A test that crashes fails at once: with an empty debugger named, Wine
  # ends the process instead of holding it in winedbg until ctest's
  # time-out (a missing one means winedbg too). Both registry views.
  local view
  for view in 64 32; do
    wine reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' /v Debugger /d "" /f /reg:$view \
      >>"$prefix.log" 2>&1 </dev/null || true
  done
  wine_env_stop
  if why=$(tavik_slots_why_not); [ -z "$why" ] && tavik_slots_start "$prefix" "$machines" "$slots"; then
    source "$slots/0.env"
    export TAVIK_SLOTS=$slots
    jobs=$(nproc)
    echo "test: $name, the desktop tests on $machines machine(s) side by side, made from $prefix" >&2
  else
    # One machine for all: the tests take turns, as a test that restarts
    # the machine must have it to itself.
    wine_env_start "$prefix" "$prefix.log"
    tavik_peer_start
    rm -rf "$slots"
    mkdir -p "$slots"
    : >"$slots/1.env"
    echo '{"version":{"major":1,"minor":0},"local":[{"desktop":[{"id":"1","slots":1}]}]}' >"$slots/resources.json"
    export TAVIK_SLOTS=$slots
    jobs=1
    echo "test: $name on one machine, a test at a time: ${why:-its machines did not boot}" >&2
  fi
  code=0
  ctest --output-on-failure -j "$jobs" --resource-spec-file "$slots/resources.json" "$@" 2>&1 | tee "$out" || code=$?
  tavik_slots_stop
  tavik_peer_stop
  wine_env_stop
  # What the machines of this pass set goes with them.
  unset DISPLAY WINEPREFIX TAVIK_NETNS TAVIK_PEER_NS TAVIK_OWN_ADDRESSES TAVIK_SLOTS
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

cd "$build"
# Every pass runs, whatever an earlier one gave; the counts of all of them
# end the run.
ctest_pass "$build/wineprefix" "$@"

# The tests labelled "locale" again, on machines whose ANSI code page is not
# 936, each from a prefix booted under its locale: English under en_US
# (1252), and under ja_JP (932) the Chinese texts, asked for with
# TAVIK_LANG=zh. TAVIK_EXPECT_LANG tells the tests which texts to expect.
locale_run() { # LOCALE EXPECTED [TAVIK_LANG]
  export LC_ALL=$1 TAVIK_EXPECT_LANG=$2
  if [ -n "${3:-}" ]; then export TAVIK_LANG=$3; else unset TAVIK_LANG; fi
  local name=${1%%.*}
  shift 3
  echo "test: again under $LC_ALL, expecting $TAVIK_EXPECT_LANG texts${TAVIK_LANG:+ (TAVIK_LANG=$TAVIK_LANG)}" >&2
  ctest_pass "$build/wineprefix-$name" -L locale "$@"
}
locale_run en_US.UTF-8 en "" "$@"
locale_run ja_JP.UTF-8 zh zh "$@"
printf '\n%s' "$passes"
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
