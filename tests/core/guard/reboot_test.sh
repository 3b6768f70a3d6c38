#!/usr/bin/env bash
# Restarts of the machine around a change under its guard: runs the phases of
# guard_reboot_test.exe with the tests' prefix shut down (every process
# ended) and booted again between them. It runs on a machine of its own
# (tests/in-slot.sh), as nothing else may use the prefix meanwhile. Needs scripts/test.sh's
# environment: its prefix, display and reserved port.
set -euo pipefail
exe=$1
source "$(dirname "$0")/../../../scripts/wine-env.sh"
log="$(dirname "$WINEPREFIX")/wine.log"

# Every wait is bounded here, so that a phase that hangs fails with its
# name instead of holding ctest until its own time-out.
phase() {
  timeout -k 10 240 wine "$exe" --gtest_filter="Reboot.$1" </dev/null && return 0
  local code=$?
  [ "$code" -ne 124 ] || echo "reboot_test: phase $1 did not end within 240 s" >&2
  return "$code"
}
# The machine goes down (nothing is told: as a power cut), stays down for
# the seconds given, and boots again.
# With a second argument, the system keeps those ports from programs from
# that boot on, as Windows may reserve a range at boot.
restart() {
  wineserver -k >>"$log" 2>&1 || true
  timeout 60 wineserver -w >>"$log" 2>&1 || echo "reboot_test: the wineserver did not end within 60 s" >&2
  sleep "${1:-0}"
  TAVIK_RESERVED_PORTS=${2:-$TAVIK_RESERVED_PORTS} _tavik_boot "$log" ||
    { echo "reboot_test: the machine did not boot again (see $log)" >&2; exit 1; }
}

status=0
phase BeforeDeadlineArm || status=1
restart
phase BeforeDeadlineRevertsOnTime || status=1
phase AfterDeadlineArm || status=1
restart 6
phase AfterDeadlineRevertsAtBoot || status=1
phase NextStartArm || status=1
restart
phase NextStartWindowBeginsAtBoot || status=1
phase NextStartConnectionArm || status=1
restart
phase NextStartConfirmedByConnection || status=1
phase NextStartReservedArm || status=1
restart 0 "$TAVIK_RESERVED_PORTS,3390"
phase NextStartPortReservedAtBoot || status=1
# With the stand-in filter engine: the old port's filters through a restart.
restart
phase FilteredArm || status=1
restart
phase FilteredAfterBoot || status=1
phase FilteredNextStartArm || status=1
restart
phase FilteredNextStartAtBoot || status=1
# The machine as the other tests know it.
restart
exit $status
