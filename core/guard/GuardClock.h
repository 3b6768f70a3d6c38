// The time a pending change has left. It is counted on the system's
// monotonic tick, never on the wall clock, which time sync, a restored
// snapshot or a reset clock may move by hours. Pending\TimeLeft holds the
// milliseconds left when last recorded; the volatile Pending\Clock\Tick,
// the tick then. A restart of the machine takes the volatile key away, and
// the count resumes from the time left last recorded: the time the machine
// was off does not count.
#pragma once

#include <windows.h>

#include "UtcTime.h"

namespace store {
// *deadline, when asked for: the wall clock's moment it comes to, as recorded.
ULONGLONG TimeLeftMs(HKEY pending, UtcTime* deadline = nullptr);
// Records the time left now (the guard does so at least every 10 s).
LONG RecordTimeLeft(HKEY pending, ULONGLONG timeLeftMs);
// Under the lock, records the armed change's time left as it is now; false
// when that could not be done this time. A change that waits for the
// listener's next start counts no time before the machine has restarted;
// after that, the first record starts the count.
bool RefreshTimeLeft();
// Under the lock: the listener is on the pending port, so a change that
// waited for its next start now waits for a confirmation, with its whole
// window. True when that is what it waits for now.
bool BeginWindow();
} // namespace store
