#include "ProcessStart.h"

ULONGLONG ProcessStarted(HANDLE process)
{
    FILETIME created{}, exited{}, kernel{}, user{};
    if (!::GetProcessTimes(process, &created, &exited, &kernel, &user)) return 0;
    return (static_cast<ULONGLONG>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
}

bool ProcessAlive(DWORD pid, ULONGLONG started)
{
    if (pid == 0 || started == 0) return false;
    HANDLE process = ::OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (!process) return false;
    const bool alive = ::WaitForSingleObject(process, 0) == WAIT_TIMEOUT && ProcessStarted(process) == started;
    ::CloseHandle(process);
    return alive;
}

bool ProcessGone(DWORD pid, ULONGLONG started)
{
    HANDLE process = ::OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    // Refused is no proof; an id that names no process is.
    if (!process) return ::GetLastError() == ERROR_INVALID_PARAMETER;
    const ULONGLONG its = ProcessStarted(process);
    const bool gone = ::WaitForSingleObject(process, 0) == WAIT_OBJECT_0 || (its != 0 && its != started);
    ::CloseHandle(process);
    return gone;
}
