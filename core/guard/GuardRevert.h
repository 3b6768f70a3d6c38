// Going back: a pending change is claimed, one process at a time, and its
// snapshot put back; the listener is restarted on the old port, and the new
// port's openings go only once it is seen there.
#pragma once

#include <windows.h>

#include "GuardRecords.h"
#include "OldPortHold.h"
#include "PendingChange.h"
#include "ServiceRestart.h"
#include "String.h"

struct CRevertResult {
    // Locked: another of Tavik's programs is changing the guard's state;
    // Busy: the change is being put back already, by a process alive.
    // Blocked: the old port is another program's or the system's; the new
    // port stays, with its openings (holder: its process, or 0; detail: the
    // sentence that says so), and the guard keeps trying (retrying).
    // NotElevated: this process has no administrator's rights to the guard's state.
    enum Kind { NothingPending, Locked, NotElevated, Busy, Reverted, RestartFailed, RestoreFailed, Blocked } kind = NothingPending;
    unsigned long holder = 0;
    bool restarted = true; // Reverted: false when the listener never left the old port, so nothing was restarted
    bool retrying = false; // RestartFailed, Blocked: the guard stays and tries again
    CString detail;
    int port = 0;      // the port put back
    int newPort = 0;   // the change's port, left behind
    CRestartResult restart;
    DWORD restartTimeoutMs = 60000;
    LONG error = ERROR_SUCCESS;
};
// Puts the snapshot back now, restarts the listener, records why and
// removes the guard. A restore that fails is tried again by the guard.
CRevertResult RevertPendingChange(GuardOutcome reason);

namespace store {
// Under the lock: the pending change becomes ours to put back, unless
// someone alive is doing that already.
CRevertResult::Kind Claim(GuardOutcome reason, CPendingChange* pending);
// Puts the claimed change back. attempts: how often the listener's restart
// is tried. A restart that fails but may work later leaves the change in
// the restarting phase (retrying), for the guard to try again. hold: the
// guard's own hold of the old port, when the guard goes back itself; it is
// let go of in the moment the listener has stopped.
CRevertResult FinishRevert(const CPendingChange& pending, int attempts, CGuardsHold* hold = nullptr);
// The guard's next try at restarting the listener on the old port.
CRevertResult RetryRestart(const CPendingChange& pending);
} // namespace store
