// The guard's service process: it waits for the pending change's deadline
// and puts the change back unless it was confirmed meanwhile.
#include "GuardService.h"

#include <cwchar>
#include "Trace.h"

#include "Handle.h"

#include "ServiceWait.h"

#include "PortKeys.h"

#include <winsock2.h>

#include "OldPortHold.h"
#include "ConnectionWatch.h"
#include "PortProbe.h"
#include "Language.h"
#include "TypedRegistry.h"
#include "Wide.h"
#include "GuardClock.h"
#include "GuardConfirm.h"
#include "GuardLeftovers.h"
#include "GuardLock.h"
#include "GuardPaths.h"
#include "GuardRecords.h"
#include "GuardRevert.h"
#include "StateKeys.h"
#include "OldOpenings.h"
#include "OldPortReservation.h"
#include "PendingChange.h"
#include "PortOwners.h"

using namespace store;

namespace {
constexpr int kGuardRestartAttempts = 3;
// How often the time left is recorded, so that a power cut loses little of it.
constexpr ULONGLONG kRecordEveryMs = 10000;
// The longest pause between two tries at starting a listener that will not run.
constexpr ULONGLONG kLongestPauseMs = 300000;
// How often the listener's port and its connections are looked at.
constexpr ULONGLONG kLookEveryMs = 1000;
// How soon a restore that failed is tried again; and at most how long the
// guard waits between two tries at going back to an old port held elsewhere.
constexpr DWORD kRestoreAgainMs = 30000;
constexpr DWORD kLongestBlockedPauseMs = 30000;
} // namespace

bool IsGuardCommandLine(const char* line)
{
    if (!line) return false;
    // Past the program's name, quoted or not.
    if (*line == '"') {
        ++line;
        while (*line && *line != '"') ++line;
        if (*line) ++line;
    } else {
        while (*line && *line != ' ' && *line != '\t') ++line;
    }
    while (*line == ' ' || *line == '\t') ++line;
    for (const char* a = kGuardArgument; *a; ++a, ++line)
        if (*line != *a) return false;
    while (*line == ' ' || *line == '\t') ++line;
    return *line == '\0';
}

namespace {
SERVICE_STATUS_HANDLE g_status = nullptr;
HANDLE g_stop = nullptr;

void Report(DWORD state)
{
    SERVICE_STATUS s{};
    s.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    s.dwCurrentState = state;
    s.dwControlsAccepted = state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN : 0;
    ::SetServiceStatus(g_status, &s);
}

DWORD WINAPI Control(DWORD control, DWORD, void*, void*)
{
    if (control == SERVICE_CONTROL_STOP || control == SERVICE_CONTROL_SHUTDOWN) {
        // Whatever is pending stays recorded; the guard goes on after a restart.
        Report(SERVICE_STOP_PENDING);
        ::SetEvent(g_stop);
    }
    return NO_ERROR;
}

// Its work done, the guard leaves: the service goes, and its own program,
// which Windows does not let a running program delete, is moved out of its
// folder to be deleted at the next restart or by the next Tavik.
void RemoveSelf()
{
    // The old port's filters served the change that has ended.
    ReleaseOldPortIfEnded();
    CServiceHandle manager(::OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT));
    CServiceHandle service(manager ? ::OpenServiceA(manager.Get(), kGuardServiceName, DELETE) : nullptr);
    if (service) ::DeleteService(service.Get());
    wchar_t self[MAX_PATH];
    DWORD length = ::GetModuleFileNameW(nullptr, self, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return;
    wchar_t name[64];
    ::_snwprintf(name, 64, L"tavik-guard-%lu-%lu.exe", ::GetCurrentProcessId(), ::GetTickCount());
    name[63] = L'\0';
    const CWidePath moved = SystemFolderPath(L"Temp\\") + name;
    if (moved.Fits() && ::MoveFileExW(self, moved, 0)) {
        RemoveGuardFolder();
        DeleteLater(moved);
    } else {
        DeleteLater(self);
        ::MoveFileExW(GuardFolder(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
    }
}

// Tells when anything under HKLM\SOFTWARE\Tavik changes (a confirmation, a
// revert elsewhere, a moved deadline, the listener stopped to move), or
// either listener key (another tool that puts the port back): whatever moves
// the old port from one holder to another. A restart of the listener by
// someone else is seen at the next look, a second later at most. (The
// service manager's own notice of it, NotifyServiceStatusChange, keeps a
// handle to the listener's service open, which keeps a reinstalled
// listener from being made.)
class CStateWatch {
public:
    CStateWatch() noexcept : m_changed(::CreateEventA(nullptr, FALSE, FALSE, nullptr))
    {
        const CPortKeys keys = DecipheredPortKeys();
        m_paths[1] = keys.listener;
        m_paths[2] = keys.listener2;
        Rearm();
    }
    CStateWatch(const CStateWatch&) = delete;
    CStateWatch& operator=(const CStateWatch&) = delete;
    ~CStateWatch()
    {
        for (CRegKey& key : m_keys) key.Reset();
        if (m_changed) ::CloseHandle(m_changed);
    }
    // A handle that is signalled at the next change; nullptr when none can be watched.
    HANDLE Event() const noexcept { return m_watching ? m_changed : nullptr; }
    void Rearm() noexcept
    {
        m_watching = m_changed &&
                     (m_keys[0] || OpenState(kRootKey, KEY_NOTIFY, m_keys[0]) == ERROR_SUCCESS) &&
                     ::RegNotifyChangeKeyValue(m_keys[0].Get(), TRUE, REG_NOTIFY_CHANGE_NAME | REG_NOTIFY_CHANGE_LAST_SET,
                                               m_changed, TRUE) == ERROR_SUCCESS;
        for (int i = 1; i < 3 && m_watching; ++i)
            if (m_keys[i] || OpenMachineKey(m_paths[i], KEY_NOTIFY, m_keys[i]) == ERROR_SUCCESS)
                (void)::RegNotifyChangeKeyValue(m_keys[i].Get(), FALSE, REG_NOTIFY_CHANGE_LAST_SET, m_changed, TRUE);
    }

private:
    HANDLE m_changed;
    CRegKey m_keys[3];
    CString m_paths[3];
    bool m_watching = false;
};

// The hand-over that whoever stops the listener to move it asks for, or 0:
// read before the guard looks, so that what it answers is what it has seen.
ULONGLONG HandoverAsked()
{
    CRegKey key;
    ULONGLONG asked = 0;
    if (OpenState(kPendingKey, KEY_QUERY_VALUE, key) != ERROR_SUCCESS ||
        GetRegQword(key.Get(), kHandover, &asked) != ERROR_SUCCESS)
        return 0;
    return asked;
}

// The guard has looked since the listener was stopped to move: the
// hand-over's mark, answered with the value asked before it looked. One
// asked for since is answered on the next look, which its write wakes.
void AcknowledgeHandover(ULONGLONG asked)
{
    CRegKey key;
    ULONGLONG answered = 0;
    if (!asked || OpenState(kPendingKey, KEY_QUERY_VALUE | KEY_SET_VALUE, key) != ERROR_SUCCESS) return;
    if (GetRegQword(key.Get(), kHandoverSeen, &answered) == ERROR_SUCCESS && answered == asked) return;
    (void)SetRegQword(key.Get(), kHandoverSeen, asked);
    trace::Step("guard: handover acknowledged");
}

// A connection from outside that stayed without an administrator's
// session, for status: once, and gone again when it goes.
void MarkUnproven(const CString& now, const CString& recorded)
{
    if (now == recorded) return;
    CRegKey key;
    if (OpenState(kPendingKey, KEY_SET_VALUE, key) != ERROR_SUCCESS) return;
    if (now.IsEmpty()) ::RegDeleteValueA(key.Get(), kUnproven);
    else (void)SetRegText(key.Get(), kUnproven, now);
}

void GuardLoop()
{
    DWORD lastAttempt = 0, attemptPause = kRestoreAgainMs, blockedPause = 1000;
    bool attempted = false;
    int absent = 0;
    bool recorded = false;
    ULONGLONG lastRecord = 0;
    ULONGLONG nextRestart = 0, pause = 0;
    CStateWatch watch;
    CConnectionWatch connections;
    CGuardsHold hold;
    CRetakePace retakes;
    // After a restart of the machine: the filters for the change that
    // waits, made again, or gone with it.
    RenewOldPortReservation();
    // Asleep until the deadline, the next record of the time left or a
    // change of the state, whichever comes first; at most a second while
    // nothing can be watched or nothing is pending.
    DWORD sleep = 0;
    for (;;) {
        HANDLE waits[2] = {g_stop, watch.Event()};
        const DWORD woke = ::WaitForMultipleObjects(waits[1] ? 2 : 1, waits, FALSE, sleep);
        if (woke == WAIT_OBJECT_0) return;
        if (woke == WAIT_OBJECT_0 + 1) {
            trace::Step("guard: woken by the state");
            watch.Rearm();
        }
        sleep = 1000;
        const ULONGLONG handover = HandoverAsked();
        CPendingChange pending;
        if (!ReadPendingChange(&pending)) {
            hold.LetGo();
            // Confirmed or put back elsewhere: whoever did it removes the
            // guard; if nobody does within half a minute, it goes itself.
            if (++absent >= 30) {
                RemoveSelf();
                return;
            }
            continue;
        }
        absent = 0;
        // From the moment the listener has left the old port, nobody else
        // may take it: a program holding it would stop the way back.
        const bool allHeld = hold.Keep(pending);
        // Whoever stopped the listener to move it waits for the guard to
        // have looked.
        AcknowledgeHandover(handover);
        if (pending.restarting) {
            // Put back already; the listener has not come up on the old
            // port. Tried again with a growing pause, for as long as it takes.
            const ULONGLONG now = ::GetTickCount64();
            if (now < nextRestart) continue;
            CRevertResult result = RetryRestart(pending);
            if (result.kind == CRevertResult::RestartFailed && result.retrying) {
                pause = pause ? (pause * 2 < kLongestPauseMs ? pause * 2 : kLongestPauseMs)
                              : (pending.restartTimeoutMs < 30000 ? pending.restartTimeoutMs : 30000);
                nextRestart = ::GetTickCount64() + pause;
                continue;
            }
            if (result.kind == CRevertResult::RestoreFailed) continue;
            RemoveSelf();
            return;
        }
        if (!pending.reverting && pending.waitingForRestart && ListenerListensOn(pending.port)) {
            // The listener's first start on the new port: the window begins,
            // and the old port's rules have served.
            if (BeginWindow()) {
                SettleOldOpenings();
                recorded = false;
                sleep = 0;
            }
            continue;
        }
        // The count goes on from where it was: recorded at the guard's start
        // (which, after a restart of the machine, is where it resumes) and
        // every few seconds after. Waiting for the listener's next start,
        // nothing counts before the machine has restarted.
        if (!pending.reverting && (pending.timeLeftMs > 0 || !pending.counting)) {
            const ULONGLONG now = ::GetTickCount64();
            if ((!recorded || now - lastRecord >= kRecordEveryMs) && RefreshTimeLeft()) {
                recorded = true;
                lastRecord = now;
            }
            if (!pending.waitingForRestart) {
                CConnectionWatch::CProof proof;
                if (connections.Watch(pending.port, now, &proof)) {
                    if (ConfirmByConnection(proof.remote, proof.user) == ConfirmResult::Confirmed) {
                        RemoveSelf();
                        return;
                    }
                }
                MarkUnproven(connections.Unproven(), pending.unproven);
            }
            if (watch.Event()) {
                // A record that could not be made is tried again in a second, not at once.
                const ULONGLONG untilRecord = !recorded ? 1000
                                              : lastRecord + kRecordEveryMs > now ? lastRecord + kRecordEveryMs - now
                                                                                  : 0;
                ULONGLONG next = pending.timeLeftMs < untilRecord ? pending.timeLeftMs : untilRecord;
                // The listener and the connections are looked at every second.
                if (next > kLookEveryMs) next = kLookEveryMs;
                sleep = static_cast<DWORD>(next ? next : 1);
            }
            // Taken by the admin's own meanwhile: tried again soon, then less often.
            if (const DWORD pace = retakes.Next(allHeld)) sleep = pace;
            continue;
        }
        // A restore that failed is tried again, not too often; a way back
        // that another program held, soon and then less and less often.
        if (attempted && ::GetTickCount() - lastAttempt < attemptPause) continue;
        // The guard holds the old port until the listener has stopped, and
        // lets go of it then, so that the listener's own start takes it.
        CPendingChange claimed;
        trace::Step("guard: due to go back");
        if (Claim(GuardOutcome::RevertedNoConfirmation, &claimed) != CRevertResult::Reverted) continue;
        trace::Step("guard: claimed");
        attempted = true;
        lastAttempt = ::GetTickCount();
        CRevertResult result = FinishRevert(claimed, kGuardRestartAttempts, &hold);
        if (result.kind == CRevertResult::Blocked && result.retrying) {
            attemptPause = blockedPause;
            blockedPause = blockedPause * 2 < kLongestBlockedPauseMs ? blockedPause * 2 : kLongestBlockedPauseMs;
            continue;
        }
        attemptPause = kRestoreAgainMs;
        if (result.kind == CRevertResult::RestoreFailed || result.retrying) continue;
        RemoveSelf();
        return;
    }
}

void WINAPI GuardMain(DWORD, LPSTR*)
{
    g_status = ::RegisterServiceCtrlHandlerExA(kGuardServiceName, Control, nullptr);
    if (!g_status) return;
    g_stop = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
    Report(SERVICE_RUNNING);
    trace::Step("guard: runs");
    GuardLoop();
    Report(SERVICE_STOPPED);
}
} // namespace

unsigned long GuardProcessId()
{
    CServiceHandle manager(::OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT));
    CServiceHandle service(manager ? ::OpenServiceA(manager.Get(), kGuardServiceName, SERVICE_QUERY_STATUS) : nullptr);
    SERVICE_STATUS_PROCESS status{};
    DWORD needed = 0;
    if (!service || !::QueryServiceStatusEx(service.Get(), SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status),
                                            sizeof status, &needed))
        return 0;
    return status.dwCurrentState == SERVICE_STOPPED ? 0 : status.dwProcessId;
}

int RunGuard()
{
    trace::Step("guard: main");
    // In the language of the change it guards, not of the system's account.
    CRegKey pending;
    DWORD language = 0;
    if (OpenState(kPendingKey, KEY_QUERY_VALUE, pending) == ERROR_SUCCESS &&
        GetRegDword(pending.Get(), "Language", &language) == ERROR_SUCCESS)
        SetUiLanguage(language == 1 ? UiLanguage::English : UiLanguage::Chinese);
    // Going back probes the old port first, which needs Windows Sockets.
    WSADATA sockets;
    const bool socketsStarted = ::WSAStartup(MAKEWORD(2, 2), &sockets) == 0;
    char name[] = "TavikGuard";
    SERVICE_TABLE_ENTRYA table[] = {{name, GuardMain}, {nullptr, nullptr}};
    const int code = ::StartServiceCtrlDispatcherA(table) ? 0 : static_cast<int>(::GetLastError());
    if (socketsStarted) ::WSACleanup();
    return code;
}
