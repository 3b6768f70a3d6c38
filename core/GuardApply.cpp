#include "Guard.h"

#include "GuardStore.h"
#include "TypedRegistry.h"

namespace {
// What a power cut right after the restart must not lose: the pending
// change, and the ports the listener starts on.
LONG FlushChange(const CPortKeys& keys)
{
    const char* listeners[2] = {keys.listener, keys.listener2};
    for (const char* path : listeners) {
        CRegKey key;
        LONG status = OpenMachineKey(path, KEY_QUERY_VALUE, key);
        if (status == ERROR_SUCCESS) status = ::RegFlushKey(key.Get());
        if (status != ERROR_SUCCESS) return status;
    }
    CRegKey pending;
    LONG status = store::OpenState(store::kPendingKey, KEY_QUERY_VALUE, pending);
    return status == ERROR_SUCCESS ? ::RegFlushKey(pending.Get()) : status;
}

// Arms and flushes; on failure the snapshot is back, and result says why.
bool Arm(const CGuardSnapshot& snapshot, int revertSeconds, DWORD restartTimeoutMs, bool forNextStart,
         CApplyResult& result)
{
    const CPortKeys keys = DecipheredPortKeys();
    if (!snapshot.Guardable() || (forNextStart && !snapshot.ListenerRan())) {
        result.arm = {snapshot.ListensNowhere() || !snapshot.ListenerRan() ? ArmStep::NotListening : ArmStep::NoWayBack,
                      ERROR_INVALID_DATA};
    } else {
        result.arm = ArmGuard(snapshot, revertSeconds, restartTimeoutMs, forNextStart);
        if (result.arm.step == ArmStep::Done) {
            if (LONG flushed = FlushChange(keys)) {
                store::Disarm();
                result.arm = {ArmStep::Flush, static_cast<DWORD>(flushed)};
            }
        }
    }
    if (result.arm.step != ArmStep::Done) {
        // The listener has not moved: both ports' openings go back as they were.
        result.kind = CApplyResult::NotArmed;
        result.restoreError = snapshot.UndoChange(keys);
        return false;
    }
    return true;
}

void ReadPending(const CGuardSnapshot& snapshot, CApplyResult& result)
{
    if (!ReadPendingChange(&result.pending)) {
        result.pending.port = snapshot.Port();
        result.pending.previousPort = snapshot.PreviousPort();
    }
}
} // namespace

CApplyResult ApplyUnderGuard(const CGuardSnapshot& snapshot, int revertSeconds, DWORD restartTimeoutMs)
{
    CApplyResult result;
    if (!Arm(snapshot, revertSeconds, restartTimeoutMs, false, result)) return result;
    result.restart = RestartService("TermService", restartTimeoutMs);
    if (result.restart.step != RestartStep::Done) {
        // The listener may be down now: back to the old port at once.
        result.kind = CApplyResult::RestartFailed;
        result.back = RevertPendingChange(GuardOutcome::RevertedRestartFailed);
        return result;
    }
    // The listener has left the old port: its rules have served.
    SettleOldOpenings();
    ReadPending(snapshot, result);
    return result;
}

CApplyResult ArmForNextStart(const CGuardSnapshot& snapshot, int windowSeconds, DWORD restartTimeoutMs)
{
    CApplyResult result;
    if (Arm(snapshot, windowSeconds, restartTimeoutMs, true, result)) ReadPending(snapshot, result);
    return result;
}
