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
} // namespace

CApplyResult ApplyUnderGuard(const CGuardSnapshot& snapshot, int revertSeconds, DWORD restartTimeoutMs)
{
    CApplyResult result;
    const CPortKeys keys = DecipheredPortKeys();
    if (!snapshot.Guardable()) {
        result.arm = {snapshot.ListensNowhere() ? ArmStep::NotListening : ArmStep::NoWayBack, ERROR_INVALID_DATA};
    } else {
        result.arm = ArmGuard(snapshot, revertSeconds, restartTimeoutMs);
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
        return result;
    }
    result.restart = RestartService("TermService", restartTimeoutMs);
    if (result.restart.step != RestartStep::Done) {
        // The listener may be down now: back to the old port at once.
        result.kind = CApplyResult::RestartFailed;
        result.back = RevertPendingChange(GuardOutcome::RevertedRestartFailed);
        return result;
    }
    if (!ReadPendingChange(&result.pending)) {
        result.pending.port = snapshot.Port();
        result.pending.previousPort = snapshot.PreviousPort();
    }
    return result;
}
