// The rule for a pending change's old port, on Windows: the filtering
// platform keeps everyone else off it.
//
// What:     the old port, for binds (TCP and UDP) and TCP listens, IPv4 and
//           IPv6, on any local address, whatever socket options the binder
//           sets (core/filters/PortFilters.h: the ALE resource assignment
//           and listen layers).
// For whom: the Remote Desktop listener's service, by its service SID
//           (NT SERVICE\TermService), and SYSTEM, which the guard runs as.
//           Nobody else: not the admin's own programs either. Only where the
//           service manager puts that SID into the listener's token (its SID
//           type is not none); otherwise a filter could not tell the
//           listener from anyone, and would keep it off its own port.
// When:     from the arming, once the guard runs (and so before the listener
//           is ever stopped, for applying at once and for the next start
//           alike) until the change has ended: confirmed, gone back (once
//           the listener is back on the old port and the state is gone),
//           expired, or its arming failed. The filters are persistent: a
//           restart of the machine into a pending change keeps them from the
//           filter engine's start, and the guard, at its start, makes the
//           set again (replacing it) for the change that waits, or removes
//           it when none does. --remove-leftovers and the MSI's removal take
//           it away too.
//
// Where the filters cannot be had (no filter engine, as under Wine, a
// stopped one, a refusal), the change is guarded as before, by the guard's
// own hold of the old port, and the pending change records why: status, the
// dialog and set say that the old port is held but not reserved.
#pragma once

#include <windows.h>

#include "PendingChange.h"
#include "PortProbe.h"
#include "String.h"

// Why the old port is not reserved (the pending change's ReserveWhy).
enum class ReserveWhy : DWORD { Reserved = 0, NoEngine = 1, Refused = 2, NoServiceSid = 3, ServiceSidUnknown = 4 };

struct COldPortReservation {
    ReserveWhy why = ReserveWhy::Reserved;
    DWORD error = ERROR_SUCCESS;
    bool Reserved() const noexcept { return why == ReserveWhy::Reserved; }
};

namespace store {
// Under the lock, for the pending change whose way back is previousPort:
// the filters for it, in one transaction, replacing any set of Tavik's that
// is there; recorded in the pending change either way.
COldPortReservation ReserveOldPort(int previousPort);
// The guard at its start: the pending change's set made again, or Tavik's
// filters removed when no change is pending.
void RenewOldPortReservation();
// Tavik's filters removed, for a caller that holds the lock with nothing
// pending (a failed arming, the leftovers' removal): the error of a removal
// that failed while filters of Tavik's may be there. Only where they were
// placed, unless unmarkedToo: the leftovers' removal asks the engine
// whatever the state says.
DWORD ReleaseOldPort(bool unmarkedToo);
// Once a change has ended: under the lock, and only when no change is
// pending (another may have been armed since), Tavik's filters go. Quick
// when none were placed.
void ReleaseOldPortIfEnded();
} // namespace store

// A probe of the old port from a process the filters keep off it (any but
// the listener's and the system's) is refused as a reserved port would be:
// while they are Tavik's, for this change, that is no block for the
// listener, which they let through.
PortState AsTheListenerFindsIt(PortState probed, const CPendingChange& pending);

// For the fronts: whether the pending change's old port is reserved, and
// why not, in a sentence.
CString DescribeOldPortReservation(const CPendingChange& pending);
