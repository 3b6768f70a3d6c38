// A process named by its id together with its start: an id alone may name
// any other process once its own has ended (after a restart of the
// machine, at once).
#pragma once

#include <windows.h>

// When the process started, as a FILETIME's count; 0 when it cannot be told.
ULONGLONG ProcessStarted(HANDLE process);
// The process pid that started at started runs now; false also when it
// cannot be looked at.
bool ProcessAlive(DWORD pid, ULONGLONG started);
// It is proven not to run: no process has the id, or the one that has it
// ended or started at another time. A process that cannot be looked at
// may still run.
bool ProcessGone(DWORD pid, ULONGLONG started);
