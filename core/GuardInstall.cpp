#include "GuardStore.h"

#include "Security.h"
#include "TypedRegistry.h"

using namespace store;

namespace {
constexpr char kFolderDacl[] = "D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;FRFX;;;BU)";
constexpr char kFileDacl[] = "D:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;FRFX;;;BU)";
constexpr char kCopyName[] = "tavik-guard.exe";

// Arming failures, for DescribeArmFailure.
constexpr char kArmPending[] = "已有一个端口修改正在等待确认。";
constexpr char kArmState[] = "无法在注册表中记录当前设置（错误 %lu）。";
constexpr char kArmFolder[] = "无法创建 Tavik 的程序文件夹（错误 %lu）。";
constexpr char kArmCopy[] = "无法复制自动改回程序（错误 %lu）。";
constexpr char kArmService[] = "无法安装自动改回服务（错误 %lu）。";
constexpr char kArmStart[] = "无法启动自动改回服务（错误 %lu）。";

CString CopyPath() { return GuardFolder() + "\\" + kCopyName; }

void RemoveFiles()
{
    const CString copy = CopyPath();
    if (!::DeleteFileA(copy) && ::GetLastError() != ERROR_FILE_NOT_FOUND && ::GetLastError() != ERROR_PATH_NOT_FOUND)
        DeleteLater(copy);
    ::RemoveDirectoryA(GuardFolder());
}
} // namespace

namespace store {
void DeleteLater(const char* path)
{
    ::MoveFileExA(path, nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
    CRegKey root;
    if (OpenState(kRootKey, KEY_ALL_ACCESS, root) == ERROR_SUCCESS) (void)SetRegText(root.Get(), "Leftover", path);
}

// Stops the guard (it leaves the state as it is when stopped), waits for its
// process to end, and removes the service and its copy.
void RemoveGuardService()
{
    CServiceHandle manager(::OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT));
    CServiceHandle service(manager ? ::OpenServiceA(manager.Get(), kGuardServiceName,
                                                    SERVICE_STOP | SERVICE_QUERY_STATUS | DELETE)
                                   : nullptr);
    if (service) {
        SERVICE_STATUS_PROCESS status{};
        DWORD needed = 0;
        ::QueryServiceStatusEx(service.Get(), SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status), sizeof status,
                               &needed);
        HANDLE process = status.dwProcessId && status.dwProcessId != ::GetCurrentProcessId()
                             ? ::OpenProcess(SYNCHRONIZE, FALSE, status.dwProcessId)
                             : nullptr;
        SERVICE_STATUS ignored;
        ::ControlService(service.Get(), SERVICE_CONTROL_STOP, &ignored);
        if (process) {
            ::WaitForSingleObject(process, 30000);
            ::CloseHandle(process);
        }
        ::DeleteService(service.Get());
    }
    RemoveFiles();
}
} // namespace store

CString GuardFolder()
{
    // From the machine's own record, which only administrators can change,
    // not from an environment that a user controls.
    CRegKey key;
    CString folder;
    if (::RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion", 0, KEY_QUERY_VALUE | kView,
                        key.Put()) == ERROR_SUCCESS)
        (void)GetRegText(key.Get(), "ProgramFilesDir", &folder);
    if (folder.IsEmpty()) folder = SystemFolderPath("..\\Program Files");
    folder += "\\Tavik";
    return folder;
}

CArmResult ArmGuard(const CGuardSnapshot& snapshot, UtcTime deadline, DWORD restartTimeoutMs)
{
    CGuardLock lock;
    if (!lock.Held()) return {ArmStep::State, ::GetLastError()};
    CPendingChange existing;
    if (ReadPendingChange(&existing)) return {ArmStep::Pending, ERROR_ALREADY_EXISTS};

    CArmResult result;
    auto fail = [&result](ArmStep step, DWORD error) {
        result = {step, error};
        return result;
    };
    // The state first; armed once the phase is written, last.
    CRegKey root, pending, snapshotKey;
    LONG status = CreateState(HKEY_LOCAL_MACHINE, kRootKey, root);
    if (status == ERROR_SUCCESS) status = DeleteStateTree(kRootKey, "Pending");
    if (status == ERROR_SUCCESS) status = CreateState(root.Get(), "Pending", pending);
    if (status == ERROR_SUCCESS) status = CreateState(pending.Get(), "Snapshot", snapshotKey);
    if (status == ERROR_SUCCESS) status = snapshot.Save(snapshotKey.Get());
    if (status == ERROR_SUCCESS) status = SetRegDword(pending.Get(), "Port", static_cast<DWORD>(snapshot.Port()));
    if (status == ERROR_SUCCESS) status = SetRegDword(pending.Get(), "PreviousPort", static_cast<DWORD>(snapshot.PreviousPort()));
    if (status == ERROR_SUCCESS) status = SetRegQword(pending.Get(), "Deadline", deadline);
    if (status == ERROR_SUCCESS) status = SetRegDword(pending.Get(), "RestartTimeout", restartTimeoutMs);
    if (status == ERROR_SUCCESS) status = SetRegDword(root.Get(), "Installed", 1);
    if (status == ERROR_SUCCESS) status = SetRegDword(pending.Get(), "Phase", kPhaseArmed);
    if (status != ERROR_SUCCESS) {
        (void)DeleteStateTree(kRootKey, "Pending");
        return fail(ArmStep::State, static_cast<DWORD>(status));
    }

    auto undo = [&] {
        RemoveGuardService();
        (void)DeleteStateTree(kRootKey, "Pending");
    };
    // The program the service runs: a copy of this one, where users cannot write.
    const CString folder = GuardFolder(), copy = CopyPath();
    CSecurity folderDacl(kFolderDacl), fileDacl(kFileDacl);
    SECURITY_ATTRIBUTES folderAttributes{sizeof folderAttributes, folderDacl.Get(), FALSE};
    if (!::CreateDirectoryA(folder, &folderAttributes) && ::GetLastError() != ERROR_ALREADY_EXISTS) {
        DWORD error = ::GetLastError();
        undo();
        return fail(ArmStep::Folder, error);
    }
    // A folder that was there already gets the same DACL.
    if (!folderDacl.Get() || !::SetFileSecurityA(folder, DACL_SECURITY_INFORMATION, folderDacl.Get())) {
        DWORD error = ::GetLastError();
        undo();
        return fail(ArmStep::Folder, error);
    }
    char self[MAX_PATH];
    DWORD length = ::GetModuleFileNameA(nullptr, self, MAX_PATH);
    if (length == 0 || length >= MAX_PATH || !::CopyFileA(self, copy, FALSE) ||
        !::SetFileSecurityA(copy, DACL_SECURITY_INFORMATION, fileDacl.Get())) {
        DWORD error = length == 0 || length >= MAX_PATH ? ERROR_BAD_PATHNAME : ::GetLastError();
        undo();
        return fail(ArmStep::Copy, error);
    }

    // Quoted, so that no other program along a path with blanks can be run instead.
    const CString image = "\"" + copy + "\" " + kGuardArgument;
    CServiceHandle manager(::OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT | SC_MANAGER_CREATE_SERVICE));
    if (!manager) {
        DWORD error = ::GetLastError();
        undo();
        return fail(ArmStep::Service, error);
    }
    CServiceHandle service(::CreateServiceA(manager.Get(), kGuardServiceName, "Tavik 端口自动改回", SERVICE_ALL_ACCESS,
                                            SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START, SERVICE_ERROR_NORMAL, image,
                                            nullptr, nullptr, nullptr, nullptr, nullptr));
    if (!service && ::GetLastError() == ERROR_SERVICE_EXISTS) {
        // Left by a guard whose removal a restart interrupted: made ours again.
        service = CServiceHandle(::OpenServiceA(manager.Get(), kGuardServiceName, SERVICE_ALL_ACCESS));
        if (service && !::ChangeServiceConfigA(service.Get(), SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START,
                                               SERVICE_ERROR_NORMAL, image, nullptr, nullptr, nullptr, "LocalSystem",
                                               nullptr, "Tavik 端口自动改回"))
            service = CServiceHandle();
    }
    if (!service) {
        DWORD error = ::GetLastError();
        undo();
        return fail(ArmStep::Service, error);
    }
    // Should the guard ever end by accident, the manager starts it again.
    SC_ACTION restart{SC_ACTION_RESTART, 5000};
    SERVICE_FAILURE_ACTIONSA actions{86400, nullptr, nullptr, 1, &restart};
    ::ChangeServiceConfig2A(service.Get(), SERVICE_CONFIG_FAILURE_ACTIONS, &actions);

    // Only once the guard runs is the listener restarted.
    const DWORD started = ::GetTickCount();
    BOOL ok;
    while (!(ok = ::StartServiceA(service.Get(), 0, nullptr)) && ::GetLastError() == ERROR_SERVICE_DATABASE_LOCKED &&
           ::GetTickCount() - started < 30000)
        ::Sleep(250);
    DWORD error = ok ? ERROR_SUCCESS : ::GetLastError();
    for (DWORD state = 0; ok && state != SERVICE_RUNNING;) {
        SERVICE_STATUS_PROCESS status{};
        DWORD needed = 0;
        if (!::QueryServiceStatusEx(service.Get(), SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status),
                                    sizeof status, &needed) ||
            status.dwCurrentState == SERVICE_STOPPED || ::GetTickCount() - started > 30000) {
            ok = FALSE;
            error = status.dwWin32ExitCode ? status.dwWin32ExitCode : ERROR_SERVICE_REQUEST_TIMEOUT;
            break;
        }
        state = status.dwCurrentState;
        if (state != SERVICE_RUNNING) ::Sleep(100);
    }
    if (!ok) {
        service = CServiceHandle();
        undo();
        return fail(ArmStep::Start, error);
    }
    return result;
}

CString DescribeArmFailure(const CArmResult& r)
{
    CString text;
    switch (r.step) {
    case ArmStep::Pending: text = kArmPending; break;
    case ArmStep::State: text.Format(kArmState, r.error); break;
    case ArmStep::Folder: text.Format(kArmFolder, r.error); break;
    case ArmStep::Copy: text.Format(kArmCopy, r.error); break;
    case ArmStep::Service: text.Format(kArmService, r.error); break;
    case ArmStep::Start: text.Format(kArmStart, r.error); break;
    case ArmStep::Done: break;
    }
    return text;
}

void CleanUpGuard()
{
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
    RemoveGuardService();
    CString leftover;
    if (GetRegText(root.Get(), "Leftover", &leftover) == ERROR_SUCCESS &&
        (::DeleteFileA(leftover) || ::GetLastError() == ERROR_FILE_NOT_FOUND || ::GetLastError() == ERROR_PATH_NOT_FOUND))
        ::RegDeleteValueA(root.Get(), "Leftover");
    if (GetRegText(root.Get(), "Leftover", &leftover) != ERROR_SUCCESS &&
        ::GetFileAttributesA(GuardFolder()) == INVALID_FILE_ATTRIBUTES)
        ::RegDeleteValueA(root.Get(), "Installed");
}
