
#include "GuardInstall.h"
#include "Trace.h"

#include "GuardEvents.h"
#include "ImageProof.h"

#include "Language.h"
#include "Security.h"
#include "ServiceWait.h"
#include "TypedRegistry.h"
#include "Wide.h"
#include "FolderTrust.h"
#include "GuardClock.h"
#include "GuardCopy.h"
#include "GuardGate.h"
#include "GuardPaths.h"
#include "GuardService.h"
#include "GuardSnapshot.h"
#include "StateKeys.h"
#include "GuardTexts.h"
#include "OldPortReservation.h"
#include "PendingChange.h"

using namespace store;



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
    trace::Step("arm: state written");

    auto undo = [] { Disarm(); };
    // The program the service runs: a copy of this one, where users cannot
    // write, in the folder that the lock made.
    const CWidePath copy = CopyPath();
    if (DWORD error = CopyRunningImage(copy)) {
        undo();
        return fail(error == kErrorImageNotProven ? ArmStep::Replaced : ArmStep::Copy, error);
    }
    trace::Step("arm: copied and proven");
    // The events' source, where none can be read yet: a portable's first arming.
    events::RegisterSource(copy);

    // Quoted, so that no other program along a path with blanks can be run instead.
    const CWidePath image = CWidePath(L"\"") + copy + L"\" " + CWideText(kGuardArgument);
    CServiceHandle manager(::OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT | SC_MANAGER_CREATE_SERVICE));
    if (!manager) {
        DWORD error = ::GetLastError();
        undo();
        return fail(ArmStep::Service, error);
    }
    const CWideText serviceName(kGuardServiceName), displayName(guard_msg::kGuardDisplayName);
    const wchar_t* imageWide = image;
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
    const CWideText description(guard_msg::kGuardDescription);
    SERVICE_DESCRIPTIONW describe{const_cast<wchar_t*>(static_cast<const wchar_t*>(description))};
    (void)::ChangeServiceConfig2W(service.Get(), SERVICE_CONFIG_DESCRIPTION, &describe);

    trace::Step("arm: service installed");
    // Only once the guard runs is the listener restarted.
    DWORD error = StartServiceWaitingForDatabase(service.Get(), 30000);
    trace::Step("arm: service start sent");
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
    trace::Step("arm: guard runs");
    // Before anything is written, and so before the listener is stopped.
    (void)ReserveOldPort(snapshot.PreviousPort());
    return result;
}

