// The change that waits under the guard for its confirmation, as its state
// records it.
#pragma once

#include <windows.h>

#include "String.h"
#include "UtcTime.h"

struct CPendingChange {
    int port = 0;
    int previousPort = 0;
    ULONGLONG timeLeftMs = 0; // counted on the monotonic tick
    UtcTime deadline = 0;     // for people: the wall clock when the time left was recorded, plus it
    bool reverting = false;  // being put back now
    bool restarting = false; // put back; the listener has not run on the old port yet
    CString detail;          // restarting: why the last restart failed
    // The old port was found taken at the deadline or on request: why. The
    // change waits, and the guard keeps trying to go back until it is free.
    CString heldUp;
    DWORD restartTimeoutMs = 60000;
    // Armed for the listener's next start, which has not come: the old port
    // still works, and nothing happens until the listener is on the new one.
    bool waitingForRestart = false;
    // Waiting for it after a restart of the machine: the time left counts,
    // and the change goes back if the listener never gets to the new port.
    bool counting = true;
    ULONGLONG windowMs = 0; // the whole window, from the listener's start on the new port
    // What the guard ended that had taken the old port, a sentence a line.
    CString ended;
    // A connection from outside that stayed, with no administrator's
    // session listed for its address: the change waits for a confirmation
    // by hand. Its address.
    CString unproven;
    // The filtering platform keeps the old port for the listener and the
    // system; else why not (OldPortReservation.h) and the error.
    bool oldPortReserved = false;
    DWORD reserveWhy = 0;
    DWORD reserveError = ERROR_SUCCESS;
};

// The change waiting for confirmation, if there is one.
bool ReadPendingChange(CPendingChange* pending);
// Whole seconds until its deadline, rounded up; 0 once it has passed.
int SecondsLeft(const CPendingChange& pending);
