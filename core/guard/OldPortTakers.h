// Who took the old port from the way back, and what may be done about it.
// Once the listener has left a port, binding it needs no rights, so any
// program of any user can race for it. One that holds it without an
// administrator's rights is ended (its token proves it), and the guard's
// record names it; one that runs as the system or as an elevated
// administrator is the admin's own, and going back waits for it. A process
// that cannot be proven to hold the port, or whose token cannot be read, is
// never ended.
#pragma once

#include <windows.h>

#include "PortHolders.h"
#include "String.h"

struct CPortTakers {
    CPortHolders own;  // the admin's or the system's own, or unknown: going back waits for them
    CString ended;     // a sentence for each process ended now, one a line
};
// Looks at every process but the listener (listenerPid) that holds port, and
// ends those that hold it without an administrator's rights; the sentences
// are also added to the pending change's record of what the guard ended.
// guardPid: the guard's own hold, seen from another process.
CPortTakers EndHostileTakers(int port, DWORD listenerPid, DWORD guardPid = 0);
// Whether the process runs as the system (or one of its service accounts)
// or with an administrator's elevated token: Own; Hostile when its token
// says neither; Unknown when its token cannot be read, and then nothing is
// ended on a guess.
enum class Taker { Hostile, Own, Unknown };
Taker WhoseTaker(DWORD pid);
// The process's program, for people; "" when it cannot be told.
CString ProcessImage(DWORD pid);
