#!/usr/bin/env bash
# The README's walk-through, as a newcomer runs it, from a fresh sandbox and
# headless: scripts/run.sh and its verbs, each step's result read back
# (the listener's port, status --json, the outcome), and nothing of the
# sandbox's machine left running once its run has ended.
#   walkthrough_test.sh REPOSITORY
# Runs in namespaces of its own, as root, so that whatever becomes of it,
# what it starts goes with it; the suite's build is used as it is.
set -uo pipefail
root=$1
if [ "${2:-}" != --inside ]; then
  [ "$(id -u)" -eq 0 ] || { echo "walkthrough_test: needs root (namespaces); skipped"; exit 0; }
  exec unshare -m -n -p -f --kill-child=KILL --mount-proc bash "$0" "$root" --inside
fi
ip link set lo up
tmp=$(mktemp -d "${TMPDIR:-/tmp}/tavik-walkthrough-XXXXXX")
export TAVIK_SANDBOX=$tmp/sandbox TAVIK_SKIP_BUILD=1 TAVIK_BUILD=${TAVIK_BUILD:-$root/build}
# As from a newcomer's shell: none of the suite's own surroundings.
unset TAVIK_STAGE DISPLAY WINEPREFIX TAVIK_NETNS TAVIK_PEER_NS TAVIK_PORTS_SHARED
owner=""
# As Ctrl-C does to the run's first process inside its namespaces (unshare
# itself holds SIGINT and SIGTERM back, and ends with that process).
stop_owner() {
  [ -n "$owner" ] || return 0
  pkill -TERM -P "$owner" 2>/dev/null || kill -KILL "$owner" 2>/dev/null
  wait "$owner" 2>/dev/null
  owner=""
}
trap 'stop_owner; rm -rf "$tmp"' EXIT
run="$root/scripts/run.sh"
fail() {
  echo "walkthrough_test: $*" >&2
  [ -e "$TAVIK_SANDBOX/lay.err" ] && cat "$TAVIK_SANDBOX/lay.err" >&2
  exit 1
}
json() { "$run" ctl status --json; }
# A field of status --json, by a Python expression on d.
field() { python3 -c "import json,sys; d=json.load(sys.stdin); print($1)"; }
machine_processes() {
  grep -lxF "TAVIK_SANDBOX_MACHINE=$TAVIK_SANDBOX" --null-data /proc/[0-9]*/environ 2>/dev/null | wc -l
}

# 0. A run that fails while its machine boots (here: no helper to lay it
# with) leaves nothing running: no Xvfb, no prefix's services.
out=$(TAVIK_SANDBOX=$tmp/failing TAVIK_BUILD=$tmp/no-build "$run" ctl status </dev/null 2>&1) &&
  fail "a run without its build did not fail: $out"
[ "$(grep -lxF "TAVIK_SANDBOX_MACHINE=$tmp/failing" --null-data /proc/[0-9]*/environ 2>/dev/null | wc -l)" -eq 0 ] ||
  fail "a run that failed left processes: $out"
pgrep -x Xvfb >/dev/null && fail "a run that failed left its Xvfb"

# 1. The main command: the dialog, on Xvfb, as a screenshot.
shot=$("$run" </dev/null 2>"$tmp/open.err" | tail -n1) || fail "run.sh: $(cat "$tmp/open.err")"
[ "$shot" = "$TAVIK_SANDBOX/screenshot.png" ] || fail "run.sh printed '$shot'"
[ "$(head -c 8 "$shot" | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a ] || fail "no PNG at $shot"
[ "$(machine_processes)" -eq 0 ] || fail "the machine still runs after run.sh ended"

# 2. The machine kept on while the other commands run beside it.
"$run" machine </dev/null >"$tmp/machine.out" 2>&1 &
owner=$!
while [ ! -e "$TAVIK_SANDBOX/machine.env" ]; do
  kill -0 "$owner" 2>/dev/null || fail "run.sh machine: $(cat "$tmp/machine.out")"
  sleep 0.2
done
[ "$(json | field "d['port'], d['pending']")" = "3389 None" ] || fail "a fresh machine is not on 3389: $(json)"

# 3. Apply now, then a connection from the second machine that stays.
"$run" ctl set 3390 --restart-service --revert-after 120 >"$tmp/set.out" 2>&1 || fail "set 3390: $(cat "$tmp/set.out")"
[ "$(json | field "d['port'], d['pending']['port'], d['pending']['previousPort'], d['pending']['waitingFor']")" = \
  "3390 3390 3389 confirmation" ] || fail "after set 3390: $(json)"
out=$("$run" connect 3390 33 2>&1) || fail "connect 3390: $out"
case $out in *"connected from 198.18.0.2 to port 3390"*) ;; *) fail "connect 3390 said: $out" ;; esac
# Wine lists no sessions: the connection is seen, and proves nothing by itself.
[ "$(json | field "d['pending']['unproven']")" = 198.18.0.2 ] || fail "the connection was not seen: $(json)"
"$run" ctl confirm >"$tmp/confirm.out" 2>&1 || fail "confirm: $(cat "$tmp/confirm.out")"
[ "$(json | field "d['port'], d['pending'], d['lastOutcome']['outcome']")" = "3390 None confirmed" ] ||
  fail "after confirm: $(json)"

# 4. The same without a connection: the old port is back at the deadline.
"$run" ctl set 3391 --restart-service --revert-after 60 >"$tmp/set2.out" 2>&1 || fail "set 3391: $(cat "$tmp/set2.out")"
for _ in $(seq 900); do
  [ "$(json | field "(d['lastOutcome'] or {}).get('outcome')")" = revertedNoConfirmation ] && break
  sleep 0.2
done
[ "$(json | field "d['port'], d['pending'], d['lastOutcome']['outcome']")" = "3390 None revertedNoConfirmation" ] ||
  fail "not back on 3390 after the deadline: $(json)"
out=$("$run" connect 3390 1 2>&1) || fail "the old port does not accept: $out"

# 5. A change for the next start, seen to take effect at a reboot.
"$run" ctl set 3392 >"$tmp/set3.out" 2>&1 || fail "set 3392: $(cat "$tmp/set3.out")"
[ "$(json | field "d['pending']['waitingFor']")" = restart ] || fail "not waiting for the next start: $(json)"
out=$("$run" reboot 2>&1) || fail "reboot: $out"
case $out in *"the listener: listen 3392"*) ;; *) fail "the listener after the reboot: $out" ;; esac
for _ in $(seq 300); do
  [ "$(json | field "(d['pending'] or {}).get('waitingFor')")" = confirmation ] && break
  sleep 0.2
done
[ "$(json | field "d['port'], d['pending']['waitingFor']")" = "3392 confirmation" ] ||
  fail "the guard did not begin its window after the reboot: $(json)"
"$run" ctl revert >"$tmp/revert.out" 2>&1 || fail "revert: $(cat "$tmp/revert.out")"
[ "$(json | field "d['port'], d['pending']")" = "3390 None" ] || fail "after revert: $(json)"

# 6. A fresh machine again.
out=$("$run" reset 2>&1) || fail "reset: $out"
[ "$(json | field "d['port'], d['pending'], d['lastOutcome']")" = "3389 None None" ] || fail "after reset: $(json)"

# 7. Its run ends: nothing of the machine is left.
stop_owner
for _ in $(seq 300); do [ "$(machine_processes)" -eq 0 ] && break; sleep 0.1; done
[ "$(machine_processes)" -eq 0 ] || fail "processes of the machine are left: $(machine_processes)"
grep -qxF "WINEPREFIX=$TAVIK_SANDBOX/prefix" --null-data /proc/[0-9]*/environ 2>/dev/null &&
  fail "a process of the sandbox's prefix is left"
echo "walkthrough_test: every step as the README says"
exit 0
