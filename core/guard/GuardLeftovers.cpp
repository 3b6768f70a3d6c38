
#include "GuardLeftovers.h"

#include <initializer_list>

#include "EventLog.h"
#include "ServiceWait.h"
#include "TypedRegistry.h"
#include "Wide.h"
#include "GuardLock.h"
#include "GuardPaths.h"
#include "GuardService.h"
#include "StateKeys.h"
#include "OldOpenings.h"
#include "OldPortReservation.h"
#include "PendingChange.h"

// Removing the guard: its service, its copy and folder, and what a restart
// of the machine left of them.
using namespace store;

namespace {
// The copy to delete that a guard recorded, as it recorded it (wide).
bool ReadLeftover(HKEY root, CWidePath* path)
{
    wchar_t text[CWidePath::kMax] = L"";
    DWORD size = sizeof text - sizeof(wchar_t), type = 0;
    if (::RegQueryValueExW(root, L"Leftover", nullptr, &type, reinterpret_cast<BYTE*>(text), &size) != ERROR_SUCCESS ||
        type != REG_SZ)
        return false;
    text[size / sizeof(wchar_t)] = L'\0';
    *path = CWidePath(text);
    return true;
}

void RemoveFiles()
{
    // Where earlier versions kept the copy, beside the programs, too.
    for (const CWidePath& copy : {CopyPath(), ProgramFolder() + L"\\" + kCopyName})
        if (!::DeleteFileW(copy) && ::GetLastError() != ERROR_FILE_NOT_FOUND &&
            ::GetLastError() != ERROR_PATH_NOT_FOUND)
            DeleteLater(copy);
    RemoveGuardFolder();
}
} // namespace

namespace store {

void DeleteLater(const wchar_t* path)
{
    // Whether or not the system takes the deletion for the next restart,
    // the path is recorded, and the next start of Tavik or tavikctl deletes it.
    const bool atRestart = ::MoveFileExW(path, nullptr, MOVEFILE_DELAY_UNTIL_REBOOT) != 0;
    const DWORD why = atRestart ? ERROR_SUCCESS : ::GetLastError();
    CRegKey root;
    if (OpenState(kRootKey, KEY_ALL_ACCESS, root) == ERROR_SUCCESS) {
        (void)::RegSetValueExW(root.Get(), L"Leftover", 0, REG_SZ, reinterpret_cast<const BYTE*>(path),
                               static_cast<DWORD>((::lstrlenW(path) + 1) * sizeof(wchar_t)));
        if (!atRestart) (void)SetRegDword(root.Get(), "LeftoverNotScheduled", why);
        else ::RegDeleteValueA(root.Get(), "LeftoverNotScheduled");
    }
}

DWORD RemoveGuardService()
{
    CServiceHandle manager(::OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT));
    if (!manager) return ::GetLastError();
    CServiceHandle service(::OpenServiceA(manager.Get(), kGuardServiceName, SERVICE_STOP | SERVICE_QUERY_STATUS | DELETE));
    DWORD error = service || ::GetLastError() == ERROR_SERVICE_DOES_NOT_EXIST ? ERROR_SUCCESS : ::GetLastError();
    if (service) {
        SERVICE_STATUS_PROCESS status{};
        DWORD needed = 0;
        ::QueryServiceStatusEx(service.Get(), SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status), sizeof status,
                               &needed);
        HANDLE process = status.dwProcessId && status.dwProcessId != ::GetCurrentProcessId()
                             ? ::OpenProcess(SYNCHRONIZE, FALSE, status.dwProcessId)
                             : nullptr;
        SERVICE_STATUS ignored;
        // One that is stopped already is no failure; any other refusal is.
        if (!::ControlService(service.Get(), SERVICE_CONTROL_STOP, &ignored) &&
            ::GetLastError() != ERROR_SERVICE_NOT_ACTIVE)
            error = ::GetLastError();
        if (process) {
            ::WaitForSingleObject(process, 30000);
            ::CloseHandle(process);
        }
        if (!::DeleteService(service.Get()) && ::GetLastError() != ERROR_SERVICE_MARKED_FOR_DELETE && !error)
            error = ::GetLastError();
    }
    RemoveFiles();
    return error;
}


void Disarm()
{
    RemoveGuardService();
    (void)DeleteStateTree(kRootKey, "Pending");
    (void)ReleaseOldPort(false);
}
} // namespace store

void CleanUpGuard()
{
    // Rules kept for a port the listener has left since.
    SettleOldOpenings();
    // Filters kept for a change that has ended since.
    ReleaseOldPortIfEnded();
    CRegKey root;
    DWORD installed = 0;
    if (OpenState(kRootKey, KEY_ALL_ACCESS, root) != ERROR_SUCCESS ||
        GetRegDword(root.Get(), "Installed", &installed) != ERROR_SUCCESS || !installed)
        return;
    CPendingChange pending;
    if (ReadPendingChange(&pending)) return;
    {
        CGuardLock lock;
        if (!lock.Held() || ReadPendingChange(&pending)) return;
        CRegKey stale;
        // Pending without a phase: an arming that never finished.
        if (OpenState(kPendingKey, KEY_QUERY_VALUE, stale) == ERROR_SUCCESS) {
            stale.Reset();
            (void)DeleteStateTree(kRootKey, "Pending");
        }
    }
    // A removal that failed keeps Installed, so that the next start tries again.
    const DWORD removed = RemoveGuardService();
    CWidePath leftover;
    if (ReadLeftover(root.Get(), &leftover) &&
        (::DeleteFileW(leftover) || ::GetLastError() == ERROR_FILE_NOT_FOUND || ::GetLastError() == ERROR_PATH_NOT_FOUND)) {
        ::RegDeleteValueA(root.Get(), "Leftover");
        ::RegDeleteValueA(root.Get(), "LeftoverNotScheduled");
    }
    if (removed == ERROR_SUCCESS && !ReadLeftover(root.Get(), &leftover) &&
        ::GetFileAttributesW(GuardFolder()) == INVALID_FILE_ATTRIBUTES)
        ::RegDeleteValueA(root.Get(), "Installed");
}

LeftoversResult RemoveGuardLeftovers(DWORD* error, CPendingChange* pending)
{
    *error = ERROR_SUCCESS;
    if (ReadPendingChange(pending)) return LeftoversResult::Pending;
    // Under the lock, so that no change is armed meanwhile; the folder goes
    // with the lock, once nothing else is in it.
    CGuardLock lock;
    if (!lock.Held()) {
        *error = lock.Error();
        return lock.Busy() ? LeftoversResult::Busy : LeftoversResult::Failed;
    }
    if (ReadPendingChange(pending)) return LeftoversResult::Pending;
    if (DWORD removed = RemoveGuardService()) {
        // Installed stays, so that the next start of a program of Tavik's tries again.
        *error = removed;
        return LeftoversResult::Failed;
    }
    CRegKey root;
    CWidePath leftover;
    if (OpenState(kRootKey, KEY_QUERY_VALUE, root) == ERROR_SUCCESS && ReadLeftover(root.Get(), &leftover) &&
        !::DeleteFileW(leftover) && ::GetLastError() != ERROR_FILE_NOT_FOUND &&
        ::GetLastError() != ERROR_PATH_NOT_FOUND)
        // The system deletes it at the next restart; the record of it goes with the key.
        (void)::MoveFileExW(leftover, nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
    root.Reset();
    // Tavik's filters, whatever the state says of them.
    if (const DWORD filters = ReleaseOldPort(true)) {
        *error = filters;
        return LeftoversResult::FiltersFailed;
    }
    // A portable's message file for the events, where the source names
    // another (the MSI's own program): nothing reads it any more.
    const CWidePath events = ProgramFolder() + L"\\" + kEventsFileName;
    CWidePath named;
    if (!eventlog::SourceFile(&named) || ::lstrcmpiW(named, events) != 0) (void)::DeleteFileW(events);
    const LONG status = DeleteStateTree("SOFTWARE", "Tavik");
    *error = static_cast<DWORD>(status);
    return status == ERROR_SUCCESS ? LeftoversResult::Removed : LeftoversResult::Failed;
}