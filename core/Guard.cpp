#include "Guard.h"

#include <initializer_list>
#include <new>

#include "GuardStore.h"
#include "PortProbe.h"
#include "PortRecords.h"
#include "TypedRegistry.h"

using namespace store;

bool ReadPendingChange(CPendingChange* pending)
{
    CRegKey key;
    if (OpenState(kPendingKey, KEY_QUERY_VALUE, key) != ERROR_SUCCESS) return false;
    DWORD port = 0, previous = 0, phase = 0, reverter = 0, timeout = 0;
    ULONGLONG recorded = 0;
    // Armed only once everything, the phase last, was written.
    if (ReadPendingPhase(key.Get(), &phase, &reverter) != ERROR_SUCCESS ||
        (phase != kPhaseArmed && phase != kPhaseReverting && phase != kPhaseRestarting) ||
        GetRegDword(key.Get(), "Port", &port) != ERROR_SUCCESS ||
        GetRegDword(key.Get(), "PreviousPort", &previous) != ERROR_SUCCESS ||
        GetRegQword(key.Get(), "TimeLeft", &recorded) != ERROR_SUCCESS)
        return false;
    if (GetRegDword(key.Get(), "RestartTimeout", &timeout) != ERROR_SUCCESS || timeout == 0) timeout = 60000;
    pending->port = static_cast<int>(port);
    pending->previousPort = static_cast<int>(previous);
    pending->timeLeftMs = TimeLeftMs(key.Get(), &pending->deadline);
    pending->reverting = phase == kPhaseReverting || phase == kPhaseRestarting;
    pending->restarting = phase == kPhaseRestarting;
    if (!pending->restarting || GetRegText(key.Get(), "Detail", &pending->detail) != ERROR_SUCCESS) pending->detail.Empty();
    if (GetRegText(key.Get(), kHeldUp, &pending->heldUp) != ERROR_SUCCESS) pending->heldUp.Empty();
    pending->restartTimeoutMs = timeout;
    DWORD waitingFor = 0, window = 0;
    pending->waitingForRestart =
        GetRegDword(key.Get(), "WaitingFor", &waitingFor) == ERROR_SUCCESS && waitingFor == kWaitRestart;
    pending->windowMs = GetRegDword(key.Get(), "Window", &window) == ERROR_SUCCESS ? window : recorded;
    CRegKey clock;
    // Waiting for the next start, the time counts only from the guard's
    // start after a restart of the machine, which makes the clock.
    pending->counting = !pending->waitingForRestart ||
                        ::RegOpenKeyExA(key.Get(), "Clock", 0, KEY_QUERY_VALUE | kView, clock.Put()) == ERROR_SUCCESS;
    return true;
}

int CGuardGate::WaitingPort()
{
    CPendingChange pending;
    return ReadPendingChange(&pending) ? pending.port : 0;
}

bool CGuardGate::Enter(int* waitingPort)
{
    *waitingPort = 0;
    Leave();
    // From the process heap, not operator new: that would bring the C++
    // library's exception machinery into both programs for one allocation.
    void* place = ::HeapAlloc(::GetProcessHeap(), 0, sizeof(store::CGuardLock));
    if (!place) return false;
    m_lock = ::new (place) store::CGuardLock;
    CPendingChange pending;
    const bool waiting = ReadPendingChange(&pending);
    if (waiting) *waitingPort = pending.port;
    if (m_lock->Held() && !waiting) return true;
    // A lock that cannot be made at all (no program folder) leaves nobody
    // able to arm a change meanwhile: only one held elsewhere stops this one.
    const bool busy = !m_lock->Held() && m_lock->Busy();
    m_lockError = m_lock->Error();
    Leave();
    return !waiting && !busy;
}

void CGuardGate::Leave()
{
    if (!m_lock) return;
    m_lock->~CGuardLock();
    ::HeapFree(::GetProcessHeap(), 0, m_lock);
    m_lock = nullptr;
}

CArmResult CGuardGate::Arm(const CGuardSnapshot& snapshot, int revertSeconds, DWORD restartTimeoutMs, bool forNextStart)
{
    // No lock, because its folder could not be made: a failure of its own.
    if (!m_lock || !m_lock->Held()) return {ArmStep::Folder, m_lock ? m_lock->Error() : m_lockError};
    return ArmHeld(snapshot, revertSeconds, restartTimeoutMs, forNextStart);
}

void CGuardGate::Disarm()
{
    if (m_lock && m_lock->Held()) store::Disarm();
}

int SecondsLeft(const CPendingChange& p)
{
    return static_cast<int>((p.timeLeftMs + 999) / 1000);
}

bool ReadGuardRecord(CGuardRecord* record)
{
    CRegKey root;
    if (OpenState(kRootKey, KEY_QUERY_VALUE, root) != ERROR_SUCCESS) return false;
    DWORD outcome = 0, port = 0, previous = 0;
    if (GetRegDword(root.Get(), "LastOutcome", &outcome) != ERROR_SUCCESS || outcome == 0) return false;
    (void)GetRegQword(root.Get(), "LastOutcomeTime", &record->time);
    (void)GetRegDword(root.Get(), "LastPort", &port);
    (void)GetRegDword(root.Get(), "LastPreviousPort", &previous);
    (void)GetRegText(root.Get(), "LastDetail", &record->detail);
    (void)GetRegText(root.Get(), "LastRemote", &record->remote);
    DWORD openings = 0;
    record->openingsError = GetRegDword(root.Get(), "LastOpeningsError", &openings) == ERROR_SUCCESS
                                ? static_cast<LONG>(openings)
                                : ERROR_SUCCESS;
    record->outcome = static_cast<GuardOutcome>(outcome);
    record->port = static_cast<int>(port);
    record->previousPort = static_cast<int>(previous);
    return true;
}

void ForgetGuardRecord()
{
    CRegKey root;
    // Without its outcome the record names nothing; the rest is written
    // anew with the next one.
    if (OpenState(kRootKey, KEY_SET_VALUE, root) == ERROR_SUCCESS) (void)::RegDeleteValueA(root.Get(), "LastOutcome");
}

bool store::KeysHold(int port)
{
    const CPortKeys keys = DecipheredPortKeys();
    for (const char* path : {static_cast<const char*>(keys.listener), static_cast<const char*>(keys.listener2)}) {
        DWORD value = 0;
        if (!QueryListenerPort(path, &value).Ok() || static_cast<int>(value) != port) return false;
    }
    return true;
}

namespace {
ConfirmResult Confirm(GuardOutcome outcome, const char* remote)
{
    CPendingChange pending;
    // Nothing pending: nothing to lock, and no folder for the lock is made.
    if (!ReadPendingChange(&pending)) return ConfirmResult::NothingPending;
    CGuardLock lock;
    if (!lock.Held()) return ConfirmResult::Busy;
    // One read of the pending change for every check and for the deletion.
    if (!ReadPendingChange(&pending)) return ConfirmResult::NothingPending;
    if (pending.reverting) return ConfirmResult::Reverting;
    if (!KeysHold(pending.port)) return ConfirmResult::KeysChanged;
    // Only a session that the new port did not cut off can keep it.
    if (!ListenerListensOn(pending.port)) return ConfirmResult::NotListening;
    if (DeleteStateTree(kRootKey, "Pending") != ERROR_SUCCESS) return ConfirmResult::Reverting;
    RecordOutcome(outcome, pending.port, pending.previousPort, nullptr, ERROR_SUCCESS, remote);
    return ConfirmResult::Confirmed;
}
} // namespace

ConfirmResult ConfirmPendingChange()
{
    const ConfirmResult result = Confirm(GuardOutcome::Confirmed, nullptr);
    if (result != ConfirmResult::Confirmed) return result;
    // The listener is on the new port: the old one's rules have served.
    SettleOldOpenings();
    RemoveGuardService();
    CleanUpGuard();
    return result;
}

ConfirmResult ConfirmByConnection(const char* remote)
{
    const ConfirmResult result = Confirm(GuardOutcome::ConfirmedByConnection, remote);
    if (result == ConfirmResult::Confirmed) SettleOldOpenings();
    return result;
}

CRevertResult RevertPendingChange(GuardOutcome reason)
{
    CPendingChange pending;
    CRevertResult result;
    result.kind = Claim(reason, &pending);
    if (result.kind != CRevertResult::Reverted) return result;
    result = FinishRevert(pending, 1);
    // The guard, which still runs, goes on trying to start the listener.
    if (result.retrying) return result;
    if (result.kind == CRevertResult::RestoreFailed) {
        // The guard, which still runs, tries again.
        CGuardLock lock;
        CRegKey key;
        if (lock.Held() && OpenState(kPendingKey, KEY_ALL_ACCESS, key) == ERROR_SUCCESS)
            (void)SetRegDword(key.Get(), "Reverter", 0);
        return result;
    }
    RemoveGuardService();
    CleanUpGuard();
    return result;
}
