// Applying at once the change that waits under the guard for the
// listener's next start.
#pragma once

#include <windows.h>

#include "GuardRevert.h"
#include "PendingChange.h"
#include "ServiceRestart.h"
#include "String.h"

// port, previousPort: the change the caller wrote. Under the lock, it
// becomes a change that waits for its confirmation, with revertSeconds
// from now, its state and both listener keys flushed to disk; then the
// listener is restarted, and the change goes back at once when the restart
// fails. Gone: that change no longer waits as it did (kept, put back, or
// another one now): nothing is restarted.
struct CApplyResult {
    enum Kind { Applied, Gone, Busy, Failed, RestartFailed } kind = Applied;
    LONG error = ERROR_SUCCESS;        // Failed: why the state could not be changed
    CRestartResult restart;            // RestartFailed: why
    CRevertResult back;                // RestartFailed: going back
    CPendingChange pending;            // Applied: the change that waits now
    // Applied: whether the listener was seen listening on the new port
    // afterwards, and where it was seen when it was not (0: nowhere, or
    // the system cannot say: listenerKnown).
    // inEffect and not ownerKnown: something listens there, and the system
    // cannot say whether it is the listener.
    bool inEffect = false;
    bool ownerKnown = false;
    bool listenerKnown = false;
    int listenerPort = 0;
};
CApplyResult ApplyPendingNow(int port, int previousPort, int revertSeconds, DWORD restartTimeoutMs);
// After a restart of the listener for port: whether it listens there,
// looked at for a few seconds, and where it listens when it does not.
void SeeListener(int port, CApplyResult& result);
// Where the listener was seen instead, in a sentence for the user.
CString DescribeListenerSeen(const CApplyResult& result);
