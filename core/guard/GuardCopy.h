// The program the guard's service runs: a copy of the one that runs now,
// taken from the file held since start-up and proven to be it (ImageProof.h).
#pragma once

#include <windows.h>

#include "String.h"

// Opens this program's own file so that, for as long as it runs, nobody can
// change, rename or delete it: the guard is copied from what is held. Called
// first thing, before anyone could put another program in its place.
void HoldOwnImage();

namespace store {
// Copies the running program, as held since start-up, to copy, which only
// Administrators and SYSTEM may change and Users may read and run, and
// proves the copy to be it (kErrorImageNotProven, and no copy, when not).
DWORD CopyRunningImage(const wchar_t* copy);
} // namespace store
