#!/usr/bin/env bash
# A run of the suite killed with SIGKILL once its machines run leaves nothing
# behind: no mount, network namespace, link or process of it. The next run
# clears what an older version of the suite left (its machines' named
# network namespaces with their programs and links, its overlay mounts, its
# prefixes' programs), says so a line each, and touches nothing of a live
# run beside it.
#   killed_run_test.sh REPOSITORY TEMPLATE-PREFIX
# Runs in namespaces of its own (mounts, network, processes), as root, so
# that what it plants goes with it whatever becomes of it. The runs it
# kills start their machines from an overlay of the suite's booted prefix.
set -uo pipefail
root=$1 template=$2
if [ "${1:-}" != --inside ]; then
  [ "$(id -u)" -eq 0 ] || { echo "killed_run_test: needs root (namespaces); skipped"; exit 0; }
  exec unshare -m -n -p -f --kill-child=KILL --mount-proc bash "$0" --inside "$@"
fi
shift
root=$1 template=$2
mkdir -p /run/netns
mount -t tmpfs tavik-test-netns /run/netns
ip link set lo up
tmp=$(mktemp -d "${TMPDIR:-/tmp}/tavik-killed-run-XXXXXX")
build=$tmp/build
trap 'umount -R "$build/wineprefix" 2>/dev/null; rm -rf "$tmp"' EXIT
fail() {
  echo "killed_run_test: $*" >&2
  for f in "$tmp"/run*.out; do [ -e "$f" ] && { echo "--- $f" >&2; tail -n 30 "$f" >&2; }; done
  exit 1
}
mkdir -p "$build/wineprefix" "$tmp/upper" "$tmp/work"
mount -t overlay overlay -o "lowerdir=$template,upperdir=$tmp/upper,workdir=$tmp/work" "$build/wineprefix" ||
  fail "no overlay of $template"

# The processes of the run of $build: every one carries its TAVIK_BUILD.
of_run() {
  local p
  for p in /proc/[0-9]*; do
    { tr '\0' '\n' <"$p/environ"; } 2>/dev/null | grep -qx "TAVIK_BUILD=$build" && echo "${p#/proc/}"
  done
}
namespaces() { # the namespaces of processes PID... that are not this test's own
  local p t mine
  for p in "$@"; do
    for t in mnt net pid; do
      mine=$(readlink "/proc/$$/ns/$t")
      readlink "/proc/$p/ns/$t" 2>/dev/null | grep -vxF "$mine"
    done
  done | sort -u
}

# The run's one test holds it in its middle, on its machines, until it is
# killed, and says when it has begun.
cat >"$build/CTestTestfile.cmake" <<EOF
add_test(Holds sh -c "touch '$tmp/holding' && exec sleep 3600")
set_tests_properties(Holds PROPERTIES TIMEOUT 3600)
EOF

# Starts a run that has nothing to build and waits for its test to run on
# its machines, for as long as the run goes on; $run is its first process.
start_run() { # OUT
  rm -f "$tmp/holding"
  env -i PATH="$PATH" HOME="$HOME" TAVIK_BUILD="$build" TAVIK_SKIP_BUILD=1 TAVIK_MACHINES=1 \
    "$root/scripts/test.sh" >"$1" 2>&1 </dev/null &
  run=$!
  local i
  for i in $(seq 6000); do
    [ -e "$tmp/holding" ] && break
    kill -0 "$run" 2>/dev/null || fail "the run ended before its test ran"
    sleep 0.1
  done
  [ -e "$tmp/holding" ] || fail "the run's test did not start within 10 minutes"
  grep -q '^test: zh_CN.UTF-8, the desktop tests on 1 machine(s) side by side' "$1" ||
    fail "the run's test did not run on machines side by side"
}

# Kills the run with SIGKILL and checks that nothing of it is left.
kill_run() { # WHICH
  local held spaces i
  held=$(of_run)
  [ -n "$held" ] || fail "$1: no process of the run while its machines run"
  spaces=$(namespaces $held)
  [ "$(echo "$spaces" | grep -c '^net:')" -ge 3 ] ||
    fail "$1: the run's machines were not in networks of their own: $spaces"
  kill -KILL "$run"
  for i in $(seq 600); do
    [ -z "$(of_run)" ] && break
    sleep 0.1
  done
  [ -z "$(of_run)" ] || fail "$1: processes of the killed run outlived it: $(of_run)"
  local p left=""
  for p in /proc/[0-9]*; do
    for t in mnt net pid; do
      readlink "$p/ns/$t" 2>/dev/null | grep -qxF "$spaces" && left="$left ${p#/proc/}"
    done
  done
  [ -z "$left" ] || fail "$1: processes still in the killed run's namespaces ($spaces):$left"
  grep -F "$build/slots" /proc/self/mountinfo && fail "$1: mounts of the killed run are left"
  [ -z "$(ip netns list)" ] || fail "$1: network namespaces are left: $(ip netns list)"
  ip -o link show | grep -E ': tv[sp][0-9]' && fail "$1: links of the killed run are left"
  return 0
}

start_run "$tmp/run1.out"
kill_run "the first run"
grep 'cleared what an earlier run left' "$tmp/run1.out" && fail "the first run cleared something on a clean machine"

# What a run of an older version leaves when it is killed: its machine's
# network namespace and its peer's, joined by a veth pair, a program of the
# machine in it, a second machine's peer beside this namespace, and an
# overlay mount; all named after that run's process, which has ended. And
# a live run's namespace beside them, with its program.
true &
dead=$!
wait "$dead"
kill -0 "$dead" 2>/dev/null && fail "no dead process id to plant with"
ip netns add "tavik-s$dead-1" && ip netns add "tavik-p$dead-1" && ip netns add "tavik-peer-$dead" ||
  fail "cannot plant network namespaces"
ip -n "tavik-s$dead-1" link add "tvs${dead}x1" type veth peer name "tvp${dead}x1" netns "tavik-p$dead-1"
ip link add "tvs$dead" type veth peer name "tvp$dead" netns "tavik-peer-$dead"
mkdir -p "$tmp/lower" "$build/slots/1/upper" "$build/slots/1/work" "$build/slots/1/prefix"
mount -t overlay overlay -o "lowerdir=$tmp/lower,upperdir=$build/slots/1/upper,workdir=$build/slots/1/work" \
  "$build/slots/1/prefix" || fail "cannot plant an overlay"
ip netns exec "tavik-s$dead-1" env WINEPREFIX="$build/slots/1/prefix" sleep 3600 </dev/null >/dev/null 2>&1 &
machine=$!
env WINEPREFIX="$build/wineprefix" sleep 3600 </dev/null >/dev/null 2>&1 &
prefixed=$!
ip netns add "tavik-s$$-1"
ip netns exec "tavik-s$$-1" sleep 3600 </dev/null >/dev/null 2>&1 &
live=$!

start_run "$tmp/run2.out"
cleared=$(grep 'cleared what an earlier run left' "$tmp/run2.out")
for what in "the network namespace tavik-s$dead-1 (its run, process $dead, has ended), with its links" \
  "the network namespace tavik-p$dead-1 (its run, process $dead, has ended), with its links" \
  "the network namespace tavik-peer-$dead (its run, process $dead, has ended), with its links" \
  "process $machine (sleep 3600) in the network namespace tavik-s$dead-1" \
  "process $prefixed (sleep 3600) of the prefix $build/wineprefix" \
  "the overlay mount $build/slots/1/prefix"; do
  echo "$cleared" | grep -qxF "test: cleared what an earlier run left: $what" || fail "the second run did not say it cleared $what"
done
[ "$(echo "$cleared" | wc -l)" -eq 6 ] || fail "the second run cleared more than was planted: $cleared"
# The link before this namespace went with its peer's namespace.
ip -o link show | grep -q ": tvs$dead@" && fail "the planted link tvs$dead is left"
ip netns list | grep -qx "tavik-s$$-1" || fail "the live run's network namespace was taken"
kill -0 "$live" 2>/dev/null || fail "the live run's program was ended"
kill "$live"
wait "$live" 2>/dev/null
ip netns del "tavik-s$$-1"
kill_run "the second run"
echo "killed_run_test: two runs killed with SIGKILL left nothing; the second cleared what an older run left, a line each, and left a live run's namespace alone"
