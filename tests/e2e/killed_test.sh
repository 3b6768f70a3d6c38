#!/usr/bin/env bash
# A test killed in the middle, as ctest kills one at its time-out, fails
# alone: what it started ends with it, what it left in the prefix the next
# test clears (and says so), and that next test passes.
#   killed_test.sh E2E-TEST-EXE
# Needs scripts/test.sh's environment: its prefix and display.
set -uo pipefail
exe=$1
out=$(mktemp "${TMPDIR:-/tmp}/tavik-killed-XXXXXX")
trap 'rm -f "$out"' EXIT
fail() { echo "killed_test: $*" >&2; cat "$out" >&2; exit 1; }

TAVIK_HANG_ON_PURPOSE=1 wine "$exe" --gtest_filter=Isolation.HangsOnPurpose </dev/null >"$out" 2>&1 &
hung=$!
for _ in $(seq 1200); do
  grep -q '^hanging on purpose' "$out" && break
  kill -0 "$hung" 2>/dev/null || fail "the hanging test ended before it hung"
  sleep 0.1
done
grep -q '^hanging on purpose' "$out" || { kill -KILL "$hung"; fail "the hanging test never got to its hang"; }
kill -KILL "$hung"
wait "$hung" 2>/dev/null

# Its children end with it: Tavik's window and the port holder go. Only
# this machine's programs count (its network's, where it has one).
children() {
  local p
  for p in $(if [ -n "${TAVIK_NETNS:-}" ]; then ip netns pids "$TAVIK_NETNS"; else pgrep .; fi); do
    tr '\0' ' ' <"/proc/$p/cmdline" 2>/dev/null | grep -E 'Tavik\.exe|Isolation\.HoldsAPortOnPurpose' || true
  done
}
for _ in $(seq 300); do
  [ -n "$(children)" ] || break
  sleep 0.1
done
[ -z "$(children)" ] || fail "the killed test's children outlived it: $(children)"

wine "$exe" --gtest_filter=TavikGuard.ApplyNowThenKeepTheNewPort </dev/null >"$out" 2>&1 ||
  fail "the next desktop test failed"
for what in "the guard's service" "the stand-in service TermService" "the firewall classes of a test"; do
  grep -q "cleared what an earlier test left: $what" "$out" || fail "the next test did not say it cleared $what"
done
cat "$out"
echo "killed_test: the killed test's children ended with it; the next test cleared what it left, and passed"
