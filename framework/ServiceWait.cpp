#include "ServiceWait.h"

DWORD ServiceState(SC_HANDLE service, DWORD* exitCode)
{
    SERVICE_STATUS_PROCESS status{};
    DWORD needed = 0;
    if (!::QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status), sizeof status,
                                &needed))
        return 0;
    if (exitCode) *exitCode = status.dwWin32ExitCode;
    return status.dwCurrentState;
}

bool WaitForServiceState(SC_HANDLE service, DWORD wanted, DWORD timeoutMs, bool stoppedEnds)
{
    const DWORD start = ::GetTickCount();
    for (;;) {
        const DWORD state = ServiceState(service);
        if (state == wanted) return true;
        const DWORD waited = ::GetTickCount() - start;
        if (state == 0 || (stoppedEnds && state == SERVICE_STOPPED) || waited >= timeoutMs) return false;
        // Most services get there within a fraction of a second: looked at
        // often at first, then less.
        ::Sleep(waited < 1000 ? 5 : 100);
    }
}

DWORD StartServiceWaitingForDatabase(SC_HANDLE service, DWORD timeoutMs)
{
    const DWORD start = ::GetTickCount();
    while (!::StartServiceA(service, 0, nullptr)) {
        const DWORD error = ::GetLastError();
        if (error == ERROR_SERVICE_ALREADY_RUNNING) return ERROR_SUCCESS;
        if (error != ERROR_SERVICE_DATABASE_LOCKED || ::GetTickCount() - start >= timeoutMs) return error;
        ::Sleep(250);
    }
    return ERROR_SUCCESS;
}
