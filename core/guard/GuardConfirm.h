// Keeping the pending change: by hand, from either front, or by a
// connection that came in through the new port (the guard's own).
#pragma once

#include "PendingChange.h"

enum class ConfirmResult {
    NothingPending,
    Busy,         // another of Tavik's programs is changing the guard's state: try again
    Reverting,    // the guard is putting it back already
    KeysChanged,  // a listener key no longer holds the pending port: nothing confirmed
    NotListening, // the listener does not listen on the new port: nothing confirmed
    OtherChange,  // the change pending is not the one asked about: nothing confirmed
    NotElevated,  // this process has no administrator's rights to the guard's state
    Confirmed,
};
// Keeps the pending change to port from previousPort, the one that the
// user was told of, and removes the guard. Another change pending by now
// is not confirmed (OtherChange, and *now holds it when asked for).
ConfirmResult ConfirmPendingChange(int port, int previousPort, CPendingChange* now = nullptr);

// Confirms the pending change by a connection from remote that came in
// through its port, with user's administrator's session; the guard calls
// this. Removes nothing of the guard's.
ConfirmResult ConfirmByConnection(const char* remote, const char* user);
