#include "GuardStore.h"

#include "ImageProof.h"

#include "Language.h"
#include "Security.h"
#include "ServiceWait.h"
#include "TypedRegistry.h"
#include "Wide.h"

using namespace store;

namespace {
constexpr CText kGuardDisplayName{"Tavik 端口自动改回",
    "Tavik port revert"};
constexpr CText kGuardDescription{"远程桌面端口的修改等待确认期间，如果没有人确认，就改回原来的端口、防火墙例外和规则。确认或改回后自行删除。",
    "While a change of the Remote Desktop port waits for confirmation: unless it is confirmed in time, changes back to the previous port, firewall exceptions and rules. Removes itself once the change is kept or undone."};

// Arming failures, for DescribeArmFailure.
constexpr CText kArmUnsafe{"这个 Tavik 不带自身的校验值，而它所在的文件夹 %s 允许管理员以外的用户写入或改名，程序可能被替换。请用 MSI 安装 Tavik，或把它放到 C:\\Program Files\\Tavik 再试。",
    "This Tavik carries no digest of its own, and users other than administrators may write to or rename its folder %s, so the program could be replaced. Install Tavik with the MSI, or put it in C:\\Program Files\\Tavik, and try again."};
constexpr CText kArmReplaced{"Tavik 的程序文件在它启动后被更改或替换，已不是正在运行的程序，不能作为自动改回服务运行。请从可信的来源重新获取 Tavik 再试。",
    "Tavik's program file was changed or replaced after it started and is no longer the program that runs, so it cannot run as the revert service. Get Tavik again from a trusted source and try again."};
constexpr CText kArmNoWayBack{"两个监听键中有一个的 PortNumber 不是有效的端口，没有可以改回的端口。",
    "The PortNumber of one of the two listener keys is not a valid port, so there is no port to change back to."};
constexpr CText kArmNotListening{"远程桌面服务没有在任何端口上监听，没有可以改回的端口。",
    "The Remote Desktop service is not listening on any port, so there is no port to change back to."};
constexpr CText kArmPending{"已有一个端口修改正在等待确认。",
    "A port change is already waiting for confirmation."};
constexpr CText kArmState{"无法在注册表中记录当前设置（错误 %lu）。",
    "Could not record the current settings in the registry (error %lu)."};
constexpr CText kArmFolder{"无法创建 Tavik 的程序文件夹（错误 %lu）。",
    "Could not create Tavik's program folder (error %lu)."};
constexpr CText kArmCopy{"无法复制自动改回程序（错误 %lu）。",
    "Could not copy the revert program (error %lu)."};
constexpr CText kArmService{"无法安装自动改回服务（错误 %lu）。",
    "Could not install the revert service (error %lu)."};
constexpr CText kArmStart{"无法启动自动改回服务（错误 %lu）。",
    "Could not start the revert service (error %lu)."};

} // namespace

CString ProgramFolder()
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

CString GuardFolder() { return ProgramFolder() + "\\Guard"; }

CArmResult store::ArmHeld(const CGuardSnapshot& snapshot, int revertSeconds, DWORD restartTimeoutMs, bool forNextStart)
{
    CPendingChange existing;
    if (ReadPendingChange(&existing)) return {ArmStep::Pending, ERROR_ALREADY_EXISTS};
    // A program that can prove its copy may run from anywhere; one that
    // cannot only from where nobody else could have swapped it.
    if (!ImageCarriesDigest() && FolderMayBeSwapped()) return {ArmStep::Unsafe, ERROR_ACCESS_DENIED};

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
    const DWORD windowMs = static_cast<DWORD>(revertSeconds) * 1000;
    if (forNextStart) {
        // No time counts before the listener's next start: no clock yet, and
        // the mark that the machine has not restarted since.
        CRegKey boot;
        if (status == ERROR_SUCCESS)
            status = ::RegCreateKeyExA(pending.Get(), kBootKey, 0, nullptr, REG_OPTION_VOLATILE, KEY_ALL_ACCESS | kView,
                                       nullptr, boot.Put(), nullptr);
        if (status == ERROR_SUCCESS) status = SetRegQword(pending.Get(), "TimeLeft", windowMs);
    } else if (status == ERROR_SUCCESS) {
        status = RecordTimeLeft(pending.Get(), windowMs);
    }
    if (status == ERROR_SUCCESS) status = SetRegDword(pending.Get(), "Window", windowMs);
    if (status == ERROR_SUCCESS)
        status = SetRegDword(pending.Get(), "WaitingFor", forNextStart ? kWaitRestart : kWaitConfirmation);
    if (status == ERROR_SUCCESS) status = SetRegDword(pending.Get(), "RestartTimeout", restartTimeoutMs);
    // The guard speaks to whoever armed it: what it records is read back by them.
    if (status == ERROR_SUCCESS) status = SetRegDword(pending.Get(), "Language", AfxSpeaksEnglish() ? 1 : 0);
    if (status == ERROR_SUCCESS) status = SetRegDword(root.Get(), "Installed", 1);
    if (status == ERROR_SUCCESS) status = SetRegDword(pending.Get(), "Phase", kPhaseArmed);
    if (status != ERROR_SUCCESS) {
        (void)DeleteStateTree(kRootKey, "Pending");
        return fail(ArmStep::State, static_cast<DWORD>(status));
    }

    auto undo = [] { Disarm(); };
    // The program the service runs: a copy of this one, where users cannot
    // write, in the folder that the lock made.
    const CString copy = CopyPath();
    if (DWORD error = CopyRunningImage(copy)) {
        undo();
        return fail(error == kErrorImageNotProven ? ArmStep::Replaced : ArmStep::Copy, error);
    }

    // Quoted, so that no other program along a path with blanks can be run instead.
    const CString image = "\"" + copy + "\" " + kGuardArgument;
    CServiceHandle manager(::OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT | SC_MANAGER_CREATE_SERVICE));
    if (!manager) {
        DWORD error = ::GetLastError();
        undo();
        return fail(ArmStep::Service, error);
    }
    const CWideText serviceName(kGuardServiceName), displayName(kGuardDisplayName), imageWide(image);
    CServiceHandle service(::CreateServiceW(manager.Get(), serviceName, displayName, SERVICE_ALL_ACCESS,
                                            SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START, SERVICE_ERROR_NORMAL,
                                            imageWide, nullptr, nullptr, nullptr, nullptr, nullptr));
    if (!service && ::GetLastError() == ERROR_SERVICE_EXISTS) {
        // Left by a guard whose removal a restart interrupted: made ours again.
        service = CServiceHandle(::OpenServiceA(manager.Get(), kGuardServiceName, SERVICE_ALL_ACCESS));
        if (service && !::ChangeServiceConfigW(service.Get(), SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START,
                                               SERVICE_ERROR_NORMAL, imageWide, nullptr, nullptr, nullptr,
                                               L"LocalSystem", nullptr, displayName))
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
    // A guard that would stay dead is no guard.
    if (!::ChangeServiceConfig2A(service.Get(), SERVICE_CONFIG_FAILURE_ACTIONS, &actions)) {
        DWORD error = ::GetLastError();
        service = CServiceHandle();
        undo();
        return fail(ArmStep::Service, error);
    }

    // What it is, for whoever looks at the services; nothing depends on it.
    const CWideText description(kGuardDescription);
    SERVICE_DESCRIPTIONW describe{const_cast<wchar_t*>(static_cast<const wchar_t*>(description))};
    (void)::ChangeServiceConfig2W(service.Get(), SERVICE_CONFIG_DESCRIPTION, &describe);

    // Only once the guard runs is the listener restarted.
    DWORD error = StartServiceWaitingForDatabase(service.Get(), 30000);
    if (error == ERROR_SUCCESS && !WaitForServiceState(service.Get(), SERVICE_RUNNING, 30000, true)) {
        DWORD exitCode = 0;
        ServiceState(service.Get(), &exitCode);
        error = exitCode ? exitCode : ERROR_SERVICE_REQUEST_TIMEOUT;
    }
    if (error != ERROR_SUCCESS) {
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
    case ArmStep::Unsafe: {
        wchar_t folder[MAX_PATH] = L"";
        if (!RunningFolder(folder, MAX_PATH)) folder[0] = L'\0';
        text.Format(kArmUnsafe, static_cast<const char*>(NarrowText(folder)));
        break;
    }
    case ArmStep::Replaced: text = kArmReplaced; break;
    case ArmStep::Pending: text = kArmPending; break;
    case ArmStep::NoWayBack: text = kArmNoWayBack; break;
    case ArmStep::NotListening: text = kArmNotListening; break;
    case ArmStep::State: text.Format(kArmState, r.error); break;
    case ArmStep::Folder: text.Format(kArmFolder, r.error); break;
    case ArmStep::Copy: text.Format(kArmCopy, r.error); break;
    case ArmStep::Service: text.Format(kArmService, r.error); break;
    case ArmStep::Start: text.Format(kArmStart, r.error); break;
    case ArmStep::Done: break;
    }
    return text;
}
