#!/bin/sh
# Runs a test's program on the machine that ctest gave the test (a desktop
# of its own, from scripts/slots.sh), or on scripts/test.sh's first machine
# when it was given none. A Windows program runs under Wine.
#   in-slot.sh PROGRAM [ARGUMENT...]
if [ -n "${CTEST_RESOURCE_GROUP_0_DESKTOP:-}" ] && [ -n "${TAVIK_SLOTS:-}" ]; then
  id=${CTEST_RESOURCE_GROUP_0_DESKTOP#id:}
  . "$TAVIK_SLOTS/${id%%,*}.env" || exit 1
fi
# The machine's network is that of its wineserver and of all its programs.
in=""
[ -z "${TAVIK_NETNS:-}" ] || in="ip netns exec $TAVIK_NETNS"
case $1 in
*.exe) exec $in wine "$@" ;;
*) exec $in "$@" ;;
esac
