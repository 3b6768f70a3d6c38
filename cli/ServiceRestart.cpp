#include "ServiceRestart.h"

namespace {
struct ServiceHandle {
    SC_HANDLE h = nullptr;
    ~ServiceHandle()
    {
        if (h) ::CloseServiceHandle(h);
    }
};

bool WaitForState(SC_HANDLE service, DWORD wanted, DWORD timeoutMs)
{
    const DWORD start = ::GetTickCount();
    for (;;) {
        SERVICE_STATUS_PROCESS status{};
        DWORD needed = 0;
        if (!::QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status), sizeof status,
                                    &needed))
            return false;
        if (status.dwCurrentState == wanted) return true;
        if (::GetTickCount() - start >= timeoutMs) return false;
        ::Sleep(100);
    }
}

DWORD State(SC_HANDLE service)
{
    SERVICE_STATUS_PROCESS status{};
    DWORD needed = 0;
    if (!::QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status), sizeof status,
                                &needed))
        return 0;
    return status.dwCurrentState;
}

constexpr DWORD kAccess = SERVICE_QUERY_STATUS | SERVICE_STOP | SERVICE_START | SERVICE_ENUMERATE_DEPENDENTS;

// Stops a running service and waits; false with the step that failed.
bool StopAndWait(SC_HANDLE service, DWORD timeoutMs, CRestartResult& result)
{
    SERVICE_STATUS status{};
    if (State(service) != SERVICE_STOPPED && !::ControlService(service, SERVICE_CONTROL_STOP, &status)) {
        DWORD error = ::GetLastError();
        if (error != ERROR_SERVICE_NOT_ACTIVE) {
            result = {RestartStep::Stop, error, result.wasRunning};
            return false;
        }
    }
    if (!WaitForState(service, SERVICE_STOPPED, timeoutMs)) {
        result = {RestartStep::StopTimeout, ERROR_TIMEOUT, result.wasRunning};
        return false;
    }
    return true;
}

bool StartAndWait(SC_HANDLE service, DWORD timeoutMs, CRestartResult& result)
{
    // While another service is starting the database stays locked; that
    // passes, so it is waited out within the same time limit.
    const DWORD start = ::GetTickCount();
    while (!::StartServiceA(service, 0, nullptr)) {
        DWORD error = ::GetLastError();
        if (error == ERROR_SERVICE_ALREADY_RUNNING) break;
        if (error == ERROR_SERVICE_DATABASE_LOCKED && ::GetTickCount() - start < timeoutMs) {
            ::Sleep(250);
            continue;
        }
        result = {RestartStep::Start, error, result.wasRunning};
        return false;
    }
    if (!WaitForState(service, SERVICE_RUNNING, timeoutMs)) {
        result = {RestartStep::StartTimeout, ERROR_TIMEOUT, result.wasRunning};
        return false;
    }
    return true;
}
} // namespace

CRestartResult RestartService(const char* name, DWORD timeoutMs)
{
    CRestartResult result;
    ServiceHandle manager{::OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT)};
    if (!manager.h) return {RestartStep::OpenManager, ::GetLastError(), false};
    ServiceHandle service{::OpenServiceA(manager.h, name, kAccess)};
    if (!service.h) return {RestartStep::OpenService, ::GetLastError(), false};
    result.wasRunning = State(service.h) == SERVICE_RUNNING;

    // Services that depend on this one and run now: stopped first, started again after.
    char names[16][257] = {};
    int dependents = 0;
    DWORD bytes = 0, count = 0;
    ::EnumDependentServicesA(service.h, SERVICE_ACTIVE, nullptr, 0, &bytes, &count);
    if (bytes > 0 && bytes < 64 * 1024) {
        auto* list = static_cast<ENUM_SERVICE_STATUSA*>(::HeapAlloc(::GetProcessHeap(), 0, bytes));
        if (list && ::EnumDependentServicesA(service.h, SERVICE_ACTIVE, list, bytes, &bytes, &count))
            for (DWORD i = 0; i < count && dependents < 16; ++i) lstrcpynA(names[dependents++], list[i].lpServiceName, 257);
        if (list) ::HeapFree(::GetProcessHeap(), 0, list);
    }
    for (int i = 0; i < dependents; ++i) {
        ServiceHandle dependent{::OpenServiceA(manager.h, names[i], kAccess)};
        if (!dependent.h || !StopAndWait(dependent.h, timeoutMs, result)) {
            if (!dependent.h) result = {RestartStep::Stop, ::GetLastError(), result.wasRunning};
            return result;
        }
    }

    if (!StopAndWait(service.h, timeoutMs, result)) return result;
    if (!StartAndWait(service.h, timeoutMs, result)) return result;
    for (int i = dependents - 1; i >= 0; --i) {
        ServiceHandle dependent{::OpenServiceA(manager.h, names[i], kAccess)};
        if (!dependent.h || !StartAndWait(dependent.h, timeoutMs, result)) {
            if (!dependent.h) result = {RestartStep::Start, ::GetLastError(), result.wasRunning};
            return result;
        }
    }
    return result;
}
