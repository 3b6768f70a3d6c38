/*
 * Restarts a service together with its running dependents and lets the caller act while it is
 * down. RestartService drives the order, and StopAndWait and StartAndWait carry out each step,
 * writing the failed step and its error into the shared CRestartResult. The first failure ends the
 * sequence and is what the caller gets. DescribeRestartFailure then turns that result into a
 * sentence.
 */
#include "ServiceRestart.h"
#include "Trace.h"

#include "Handle.h"
#include "Language.h"
#include "ServiceWait.h"

namespace {
// Why a restart failed, for either front.
constexpr CText kOpenManagerFailed{"无法打开服务控制管理器（错误 %lu）。",
    "could not open the service control manager (error %lu)."};
constexpr CText kOpenServiceFailed{"无法打开远程桌面服务 TermService（错误 %lu）。",
    "could not open the Remote Desktop service TermService (error %lu)."};
constexpr CText kStopRefused{"远程桌面服务拒绝停止（错误 %lu）。",
    "the Remote Desktop service refused to stop (error %lu)."};
// The two timeout texts take seconds where the others take an error code. Each language holds one
// %lu, matching the single DWORD that DescribeRestartFailure passes.
constexpr CText kStopTimeout{"远程桌面服务未在 %lu 秒内停止。",
    "the Remote Desktop service did not stop within %lu seconds."};
constexpr CText kStartRefused{"远程桌面服务无法启动（错误 %lu）。",
    "the Remote Desktop service could not start (error %lu)."};
constexpr CText kStartTimeout{"远程桌面服务未在 %lu 秒内启动。",
    "the Remote Desktop service did not start within %lu seconds."};

// One mask serves the service and its dependents: the waits query the status, and listing
// dependents needs its own right.
constexpr DWORD kAccess = SERVICE_QUERY_STATUS | SERVICE_STOP | SERVICE_START | SERVICE_ENUMERATE_DEPENDENTS;

// Stops a running service and waits; false with the step that failed.
bool StopAndWait(SC_HANDLE service, DWORD timeoutMs, CRestartResult& result)
{
    SERVICE_STATUS status{};
    if (ServiceState(service) != SERVICE_STOPPED && !::ControlService(service, SERVICE_CONTROL_STOP, &status)) {
        DWORD error = ::GetLastError();
        // The service may stop by itself between the state check and the request. This error then
        // means the goal is reached, and the wait below confirms it.
        if (error != ERROR_SERVICE_NOT_ACTIVE) {
            result = {RestartStep::Stop, error};
            return false;
        }
    }
    if (!WaitForServiceState(service, SERVICE_STOPPED, timeoutMs)) {
        result = {RestartStep::StopTimeout, ERROR_TIMEOUT};
        return false;
    }
    return true;
}

bool StartAndWait(SC_HANDLE service, DWORD timeoutMs, CRestartResult& result)
{
    // Zero means the start was accepted; any other value is itself the error code, so GetLastError
    // is not consulted.
    if (DWORD error = StartServiceWaitingForDatabase(service, timeoutMs)) {
        result = {RestartStep::Start, error};
        return false;
    }
    trace::Step("restart: start sent");
    if (!WaitForServiceState(service, SERVICE_RUNNING, timeoutMs)) {
        result = {RestartStep::StartTimeout, ERROR_TIMEOUT};
        return false;
    }
    return true;
}
} // namespace

CRestartResult RestartService(const char* name, DWORD timeoutMs, CBetweenStopAndStart* between)
{
    // Starts as Done with ERROR_SUCCESS, so a result that no step has touched reports success.
    CRestartResult result;
    CServiceHandle manager(::OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT));
    if (!manager) return {RestartStep::OpenManager, ::GetLastError()};
    CServiceHandle service(::OpenServiceA(manager.Get(), name, kAccess));
    if (!service) return {RestartStep::OpenService, ::GetLastError()};

    // Services that depend on this one and run now: stopped first, started again after.
    char names[16][257] = {};
    int dependents = 0;
    // The first enumeration has no buffer and only asks for the size. With no running dependents,
    // bytes stays 0 and the block below is skipped.
    DWORD bytes = 0, count = 0;
    ::EnumDependentServicesA(service.Get(), SERVICE_ACTIVE, nullptr, 0, &bytes, &count);
    if (bytes > 0 && bytes < 64 * 1024) {
        auto* list = static_cast<ENUM_SERVICE_STATUSA*>(::HeapAlloc(::GetProcessHeap(), 0, bytes));
        if (list && ::EnumDependentServicesA(service.Get(), SERVICE_ACTIVE, list, bytes, &bytes, &count))
            for (DWORD i = 0; i < count && dependents < 16; ++i) lstrcpynA(names[dependents++], list[i].lpServiceName, 257);
        if (list) ::HeapFree(::GetProcessHeap(), 0, list);
    }
    for (int i = 0; i < dependents; ++i) {
        CServiceHandle dependent(::OpenServiceA(manager.Get(), names[i], kAccess));
        if (!dependent || !StopAndWait(dependent.Get(), timeoutMs, result)) {
            // StopAndWait fills in result itself, so only a failed open is recorded here, under
            // the same Stop step.
            if (!dependent) result = {RestartStep::Stop, ::GetLastError()};
            return result;
        }
    }

    trace::Step("restart: dependents stopped");
    if (!StopAndWait(service.Get(), timeoutMs, result)) return result;
    trace::Step("restart: stopped");
    // Runs on this thread, after SERVICE_STOPPED was confirmed and before the start request. It
    // returns nothing, so it cannot call off the start, and timeoutMs does not bound it.
    if (between) between->Stopped();
    trace::Step("restart: handed over");
    if (!StartAndWait(service.Get(), timeoutMs, result)) return result;
    trace::Step("restart: running");
    // The reverse of the stopping order: dependents stopped as A, B, C come back as C, B, A, so
    // one that needs another finds it running.
    for (int i = dependents - 1; i >= 0; --i) {
        CServiceHandle dependent(::OpenServiceA(manager.Get(), names[i], kAccess));
        if (!dependent || !StartAndWait(dependent.Get(), timeoutMs, result)) {
            if (!dependent) result = {RestartStep::Start, ::GetLastError()};
            return result;
        }
    }
    return result;
}

// The result does not hold the timeout, so seconds must match the timeoutMs given to
// RestartService.
CString DescribeRestartFailure(const CRestartResult& r, DWORD seconds)
{
    CString text;
    switch (r.step) {
    case RestartStep::OpenManager: text.Format(kOpenManagerFailed, r.error); break;
    case RestartStep::OpenService: text.Format(kOpenServiceFailed, r.error); break;
    case RestartStep::Stop: text.Format(kStopRefused, r.error); break;
    case RestartStep::StopTimeout: text.Format(kStopTimeout, seconds); break;
    case RestartStep::Start: text.Format(kStartRefused, r.error); break;
    case RestartStep::StartTimeout: text.Format(kStartTimeout, seconds); break;
    case RestartStep::Done: break;
    }
    return text;
}
