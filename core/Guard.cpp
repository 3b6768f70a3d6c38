#include "Guard.h"

#include "GuardStore.h"
#include "PortProbe.h"
#include "TypedRegistry.h"

using namespace store;

bool ReadPendingChange(CPendingChange* pending)
{
    CRegKey key;
    if (OpenState(kPendingKey, KEY_QUERY_VALUE, key) != ERROR_SUCCESS) return false;
    DWORD port = 0, previous = 0, phase = 0, reverter = 0, timeout = 0;
    UtcTime deadline = 0;
    // Armed only once everything, the phase last, was written.
    if (ReadPendingPhase(key.Get(), &phase, &reverter) != ERROR_SUCCESS ||
        (phase != kPhaseArmed && phase != kPhaseReverting) || GetRegDword(key.Get(), "Port", &port) != ERROR_SUCCESS ||
        GetRegDword(key.Get(), "PreviousPort", &previous) != ERROR_SUCCESS ||
        GetRegQword(key.Get(), "Deadline", &deadline) != ERROR_SUCCESS)
        return false;
    if (GetRegDword(key.Get(), "RestartTimeout", &timeout) != ERROR_SUCCESS || timeout == 0) timeout = 60000;
    pending->port = static_cast<int>(port);
    pending->previousPort = static_cast<int>(previous);
    pending->deadline = deadline;
    pending->reverting = phase == kPhaseReverting;
    pending->restartTimeoutMs = timeout;
    return true;
}

int CGuardGate::WaitingPort()
{
    CPendingChange pending;
    return ReadPendingChange(&pending) ? pending.port : 0;
}

int SecondsLeft(const CPendingChange& p)
{
    const UtcTime now = NowUtc();
    return p.deadline > now ? static_cast<int>((p.deadline - now + kUtcSecond - 1) / kUtcSecond) : 0;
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
    record->outcome = static_cast<GuardOutcome>(outcome);
    record->port = static_cast<int>(port);
    record->previousPort = static_cast<int>(previous);
    return true;
}

ConfirmResult ConfirmPendingChange()
{
    CPendingChange pending;
    if (!ReadPendingChange(&pending)) return ConfirmResult::NothingPending;
    if (pending.reverting) return ConfirmResult::Reverting;
    // Only a session that the new port did not cut off can keep it.
    if (!ListenerListensOn(pending.port)) return ConfirmResult::NotListening;
    {
        CGuardLock lock;
        if (!lock.Held()) return ConfirmResult::Busy;
        if (!ReadPendingChange(&pending)) return ConfirmResult::NothingPending;
        if (pending.reverting) return ConfirmResult::Reverting;
        if (DeleteStateTree(kRootKey, "Pending") != ERROR_SUCCESS) return ConfirmResult::Reverting;
        RecordOutcome(GuardOutcome::Confirmed, pending.port, pending.previousPort, nullptr);
    }
    RemoveGuardService();
    CleanUpGuard();
    return ConfirmResult::Confirmed;
}

CRevertResult RevertPendingChange(GuardOutcome reason)
{
    CPendingChange pending;
    CRevertResult result;
    result.kind = Claim(reason, &pending);
    if (result.kind != CRevertResult::Reverted) return result;
    result = FinishRevert(pending, 1);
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
