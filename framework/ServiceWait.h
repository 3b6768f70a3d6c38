// Waiting on services of the service control manager.
#pragma once

#include <windows.h>

// The service's current state (SERVICE_RUNNING, ...), or 0 when it cannot be
// queried; *exitCode, when asked for, its Win32 exit code.
DWORD ServiceState(SC_HANDLE service, DWORD* exitCode = nullptr);

// Waits until the service is in the wanted state: false when it cannot be
// queried or timeoutMs passed, and with stoppedEnds, as soon as it has
// stopped instead (a service that ended while it started).
bool WaitForServiceState(SC_HANDLE service, DWORD wanted, DWORD timeoutMs, bool stoppedEnds = false);

// Asks the manager to start the service. While another service starts, the
// manager's database stays locked; that passes, so it is waited out within
// timeoutMs. ERROR_SUCCESS also for a service that runs already.
DWORD StartServiceWaitingForDatabase(SC_HANDLE service, DWORD timeoutMs);
