#!/usr/bin/env bash
# Tavik on a sandboxed Windows machine, built from this clone:
#   scripts/run.sh                  opens Tavik (on Xvfb where no display is
#                                   set: saves a screenshot, prints its path
#                                   and closes Tavik)
#   scripts/run.sh ctl ARGS...      runs tavikctl ARGS... on the same machine
#   scripts/run.sh connect PORT [SECONDS]
#                                   connects from the second machine to PORT,
#                                   as an admin's client from outside would,
#                                   and stays SECONDS (60)
#   scripts/run.sh reboot           restarts the machine: everything on it
#                                   goes down, as in a power cut, and boots
#   scripts/run.sh reset            a fresh machine again, on port 3389
#   scripts/run.sh machine          keeps the machine on until Ctrl-C
#   scripts/run.sh help             this text
# The machine: a Wine prefix in sandbox/ (TAVIK_SANDBOX), kept between runs,
# with the Remote Desktop listener (the tests' stand-in TermService, started
# at each boot, listening on the port in the listener key, IPv4 and IPv6),
# the stand-in firewall, tavikctl.exe beside Tavik.exe, and a second machine
# joined to it by a veth pair (198.18.0.2 there, 198.18.0.1 here).
# It is on while a run of this script runs: a run while another one runs
# (Tavik open, say) works on that same machine; the first run's end, however
# it ends, takes the machine and every process of it down, the second
# machine and Xvfb included. Only the sandbox's files stay, as a switched-off
# machine's disk.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${TAVIK_BUILD:-$root/build}
sandbox=${TAVIK_SANDBOX:-$root/sandbox}
mkdir -p "$sandbox"
sandbox=$(cd "$sandbox" && pwd)

usage() { sed -n '2,/^set -euo/p' "$0" | sed '$d' | sed 's/^# \{0,1\}//'; }
verb=${1:-open}
case $verb in
open | ctl | connect | reboot | reset | machine) ;;
help | -h | --help) usage; exit 0 ;;
*) usage >&2; exit 2 ;;
esac
[ $# -eq 0 ] || shift
if [ "$verb" = connect ]; then
  [[ ${1:-} =~ ^[0-9]+$ ]] && [[ ${2:-60} =~ ^[0-9]+$ ]] || { usage >&2; exit 2; }
fi

# A process of the machine that is on now, found by the mark that every
# process of it carries; nothing where it is off. One that is booting is
# waited for.
machine_process() {
  local p found own
  own=$(readlink /proc/self/ns/pid)
  while :; do
    found=""
    # Inside its namespaces: not the process that made them, which stays
    # outside the new process namespace.
    for p in $(grep -lxF "TAVIK_SANDBOX_MACHINE=$sandbox" --null-data /proc/[0-9]*/environ 2>/dev/null); do
      p=${p#/proc/}
      p=${p%/environ}
      # Without root there are no namespaces: any of its processes.
      [ "$(id -u)" -ne 0 ] || [ "$(readlink "/proc/$p/ns/pid" 2>/dev/null)" != "$own" ] || continue
      [ -e "/proc/$p" ] && { found=$p; break; }
    done
    [ -n "$found" ] || return 1
    [ -e "$sandbox/machine.env" ] && { echo "$found"; return 0; }
    sleep 0.2
  done
}

if [ -z "${TAVIK_STAGE:-}" ]; then
  if owner=$(machine_process); then
    # On already: this run joins it, in its namespaces, and leaves it on.
    join=(nsenter -t "$owner" -n -m -p --)
    [ "$(id -u)" -eq 0 ] || join=()
    exec "${join[@]}" env TAVIK_STAGE=joined TAVIK_SANDBOX="$sandbox" bash "$root/scripts/run.sh" "$verb" "$@"
  fi
  export TAVIK_SANDBOX_MACHINE=$sandbox
fi
source "$root/scripts/stage.sh"
# A network of its own, as the tests have: nothing it binds meets the host's.
tavik_stage --own-network -- "$0" "$verb" "$@"
source "$root/scripts/wine-env.sh"
prefix=$sandbox/prefix
helper=$build/tests/sandbox_machine.exe

if [ "$TAVIK_STAGE" = joined ]; then
  export WINEPREFIX=$prefix
  source "$sandbox/machine.env"
else
  if [ -z "${TAVIK_SKIP_BUILD:-}" ]; then
    echo "run: building Tavik" >&2
    cmake -S "$root" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-i686.cmake" >/dev/null
    cmake --build "$build" -j "$(nproc)" --target Tavik tavikctl sandbox_machine standin_service standin_firewall >/dev/null
  fi
  [ -e "$prefix" ] || echo "run: making the sandbox's machine in $prefix (once)" >&2
  # Down as Windows shuts down: every program ended, and the registry saved
  # once the server has ended.
  stop_machine() {
    rm -f "$sandbox/machine.env"
    tavik_peer_stop
    wineserver -k >/dev/null 2>&1 || true
    timeout 60 wineserver -w >/dev/null 2>&1 || true
    wine_env_stop
  }
  trap stop_machine EXIT
  trap 'exit 143' TERM
  [ -n "${DISPLAY:-}" ] || export TAVIK_ON_XVFB=1
  rm -f "$sandbox/rebooting" # left by a run that was killed while it rebooted
  wine_env_start "$prefix" "$sandbox/wine.log"
  tavik_peer_start
  if [ ! -e "$sandbox/laid" ]; then
    wine "$helper" lay </dev/null >>"$sandbox/wine.log" 2>"$sandbox/lay.err" || { cat "$sandbox/lay.err" >&2; exit 1; }
    touch "$sandbox/laid"
  fi
  wine "$helper" ready </dev/null >/dev/null || exit 1
  cp "$build/ui/Tavik.exe" "$build/cli/tavikctl.exe" "$prefix/drive_c/"
  {
    echo "export DISPLAY=$DISPLAY"
    echo "export TAVIK_ON_XVFB=${TAVIK_ON_XVFB:-}"
    echo "export TAVIK_PEER_NS=${TAVIK_PEER_NS:-}"
    echo "export TAVIK_PEER_SCRIPT=${TAVIK_PEER_SCRIPT:-}"
  } >"$sandbox/machine.env.tmp"
  mv "$sandbox/machine.env.tmp" "$sandbox/machine.env"
fi

case $verb in
open)
  if [ -n "${TAVIK_ON_XVFB:-}" ]; then
    # On Xvfb: a picture of Tavik once it is shown and painted, and Tavik closed.
    wine "C:\\Tavik.exe" >>"$sandbox/wine.log" 2>&1 &
    pid=$!
    wine "$helper" window </dev/null >/dev/null || { kill "$pid" 2>/dev/null; exit 1; }
    shot=$sandbox/screenshot.png
    # X gets what Wine drew a moment later: taken until two pictures agree.
    import -display "$DISPLAY" -window root "$shot.a.png"
    for _ in $(seq 50); do
      import -display "$DISPLAY" -window root "$shot.b.png"
      cmp -s "$shot.a.png" "$shot.b.png" && break
      mv -f "$shot.b.png" "$shot.a.png"
    done
    mv -f "$shot.a.png" "$shot"
    rm -f "$shot.b.png"
    echo "$shot"
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  else
    # Waited for as a job, so that a signal to this run is handled at once.
    # A reboot from another run closes Tavik: it opens again once the
    # machine is up, as after logging on again.
    while :; do
      boots=$(cat "$sandbox/boots" 2>/dev/null || echo 0)
      wine "C:\\Tavik.exe" &
      wait $! || true
      while [ -e "$sandbox/rebooting" ]; do sleep 0.2; done
      [ "$(cat "$sandbox/boots" 2>/dev/null || echo 0)" != "$boots" ] || break
    done
  fi
  ;;
ctl)
  # Its exit code is this command's. On a terminal tavikctl writes to the
  # console, in UTF-16; into a pipe, in the machine's ANSI code page, which
  # is turned into UTF-8 here (--json is ASCII either way).
  if [ -t 1 ] && [ -t 2 ]; then
    wine "C:\\tavikctl.exe" "$@"
  else
    case $LC_ALL in zh_CN*) cp=GB18030 ;; ja_JP*) cp=CP932 ;; *) cp=CP1252 ;; esac
    errors=$(mktemp)
    set +e
    wine "C:\\tavikctl.exe" "$@" 2>"$errors" | iconv -f "$cp" -t UTF-8
    code=${PIPESTATUS[0]}
    iconv -f "$cp" -t UTF-8 <"$errors" >&2
    rm -f "$errors"
    exit "$code"
  fi
  ;;
connect)
  [ -n "${TAVIK_PEER_NS:-}" ] || { echo "run: the second machine needs root (a network of the sandbox's own)" >&2; exit 1; }
  report=$(mktemp)
  ip netns exec "$TAVIK_PEER_NS" python3 "$TAVIK_PEER_SCRIPT" 198.18.0.1 "$1" "${2:-60}" "$report" &
  client=$!
  trap 'touch "$report.stop"; wait "$client" 2>/dev/null; rm -f "$report" "$report.stop"' EXIT
  while kill -0 "$client" 2>/dev/null && [ ! -s "$report" ]; do sleep 0.1; done
  if ! grep -q '^connected' "$report" 2>/dev/null; then
    echo "run: no connection to port $1: $(cat "$report" 2>/dev/null)" >&2
    exit 1
  fi
  echo "run: connected from 198.18.0.2 to port $1; staying ${2:-60} s"
  wait "$client" || true
  echo "run: the connection is closed"
  ;;
reboot)
  echo "run: the machine goes down, and boots again" >&2
  touch "$sandbox/rebooting"
  if [ "$TAVIK_STAGE" = joined ]; then trap 'rm -f "$sandbox/rebooting"' EXIT
  else trap 'rm -f "$sandbox/rebooting"; stop_machine' EXIT; fi
  wineserver -k >>"$sandbox/wine.log" 2>&1 || true
  wineserver -w >>"$sandbox/wine.log" 2>&1 || true
  _tavik_boot "$sandbox/wine.log"
  wine "$helper" ready </dev/null | sed 's/^/run: the listener: /'
  echo $(($(cat "$sandbox/boots" 2>/dev/null || echo 0) + 1)) >"$sandbox/boots"
  rm -f "$sandbox/rebooting"
  ;;
reset)
  wine "$helper" lay </dev/null >>"$sandbox/wine.log" 2>"$sandbox/lay.err" || { cat "$sandbox/lay.err" >&2; exit 1; }
  wine "$helper" ready </dev/null | sed 's/^/run: a fresh machine; the listener: /'
  ;;
machine)
  echo "run: the sandbox's machine is on; Ctrl-C takes it down" >&2
  # Until a signal ends this run (and with it the machine).
  while :; do sleep 3600 & wait $!; done
  ;;
esac
