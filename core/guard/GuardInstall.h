// Installing the guard for a change: its state, the copy of the program,
// and a service of its own (LocalSystem, automatic start, "--guard") that
// the service control manager keeps through a closed dialog, a dropped
// session and a restart of the machine.
#pragma once

#include <windows.h>

#include "GuardGate.h"
#include "GuardSnapshot.h"

namespace store {
// Arms the guard (CGuardGate::Arm), for a caller that holds the lock.
CArmResult ArmHeld(const CGuardSnapshot& snapshot, int revertSeconds, DWORD restartTimeoutMs, bool forNextStart);
// Takes back an arming that cannot go on: the guard and its state go, and
// no outcome is recorded, because nothing happened.
void Disarm();
} // namespace store
