
#include "GuardApply.h"
#include "Trace.h"

#include "GuardEvents.h"
#include "PortProbe.h"
#include "TypedRegistry.h"
#include "GuardClock.h"
#include "GuardLock.h"
#include "GuardRecords.h"
#include "GuardRevert.h"
#include "StateKeys.h"
#include "GuardTexts.h"
#include "OldOpenings.h"
#include "PendingChange.h"
#include "PortKeys.h"
#include "PortOwners.h"
#include "PortRecords.h"

using namespace store;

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
    LONG status = OpenState(kPendingKey, KEY_QUERY_VALUE, pending);
    return status == ERROR_SUCCESS ? ::RegFlushKey(pending.Get()) : status;
}

// Under the lock: the change that waits for the listener's next start,
// and is the caller's, now waits for a confirmation within windowMs.
CApplyResult::Kind BeginNow(int port, int previousPort, DWORD windowMs, LONG* error)
{
    CPendingChange pending;
    if (!ReadPendingChange(&pending) || pending.port != port || pending.previousPort != previousPort ||
        pending.reverting || pending.restarting || !pending.waitingForRestart || !KeysHold(port))
        return CApplyResult::Gone;
    // On disk first as it is: the listener keys, and the change for the next
    // start. Should what follows never reach the disk, a power cut leaves
    // that change, which the guard sees through at the next start.
    LONG status = FlushChange(DecipheredPortKeys());
    *error = status;
    if (status != ERROR_SUCCESS) return CApplyResult::Failed;
    CRegKey key;
    status = OpenState(kPendingKey, KEY_ALL_ACCESS, key);
    // The time first, then what it waits for, as when a window begins.
    if (status == ERROR_SUCCESS) status = SetRegDword(key.Get(), "Window", windowMs);
    if (status == ERROR_SUCCESS) status = RecordTimeLeft(key.Get(), windowMs);
    if (status == ERROR_SUCCESS) status = SetRegDword(key.Get(), "WaitingFor", kWaitConfirmation);
    if (status == ERROR_SUCCESS) {
        status = ::RegDeleteKeyExA(key.Get(), kBootKey, kView, 0);
        if (status == ERROR_FILE_NOT_FOUND) status = ERROR_SUCCESS;
    }
    if (status == ERROR_SUCCESS) (void)::RegFlushKey(key.Get());
    *error = status;
    return status == ERROR_SUCCESS ? CApplyResult::Applied : CApplyResult::Failed;
}

// In the moment the listener has stopped to move to the new port: the
// guard is told at once, and takes the old port before the listener starts
// elsewhere. Waited for only a little: the listener is never kept from its
// start by a guard that is slow to answer.
class CHandOver : public CBetweenStopAndStart {
public:
    void Stopped() override
    {
        CRegKey key;
        if (OpenState(kPendingKey, KEY_QUERY_VALUE | KEY_SET_VALUE, key) != ERROR_SUCCESS) return;
        const ULONGLONG asked = ::GetTickCount64();
        if (SetRegQword(key.Get(), kHandover, asked) != ERROR_SUCCESS) return;
        constexpr DWORD kLongestWaitMs = 2000;
        trace::Step("apply: handover asked");
        for (DWORD waited = 0; waited < kLongestWaitMs; waited += 10) {
            ULONGLONG seen = 0;
            if (GetRegQword(key.Get(), kHandoverSeen, &seen) == ERROR_SUCCESS && seen == asked) {
                trace::Step("apply: handover seen");
                return;
            }
            ::Sleep(10);
        }
    }
};
} // namespace

CApplyResult ApplyPendingNow(int port, int previousPort, int revertSeconds, DWORD restartTimeoutMs)
{
    CApplyResult result;
    {
        CGuardLock lock;
        if (!lock.Held()) {
            result.kind = CApplyResult::Busy;
            result.error = static_cast<LONG>(lock.Error());
            return result;
        }
        trace::Step("apply: locked");
        result.kind = BeginNow(port, previousPort, static_cast<DWORD>(revertSeconds) * 1000, &result.error);
        trace::Step("apply: flushed, window begun");
        // A state that could not be changed as a whole is left as it was
        // meant: waiting for the next start, under the guard.
        if (result.kind != CApplyResult::Applied) return result;
    }
    CHandOver handOver;
    result.restart = RestartService("TermService", restartTimeoutMs, &handOver);
    if (result.restart.step != RestartStep::Done) {
        // The listener may be down now: back to the old port at once, and
        // why on record with it.
        result.kind = CApplyResult::RestartFailed;
        {
            CGuardLock lock;
            if (lock.Held()) RecordApplyFailure(result.restart);
        }
        result.back = RevertPendingChange(GuardOutcome::RevertedRestartFailed);
        return result;
    }
    trace::Step("apply: listener restarted");
    // The listener has left the old port: its rules have served.
    SettleOldOpenings();
    trace::Step("apply: old openings settled");
    if (!ReadPendingChange(&result.pending)) {
        result.pending.port = port;
        result.pending.previousPort = previousPort;
    }
    SeeListener(port, result);
    trace::Step("apply: listener seen");
    events::Applied(result.pending);
    return result;
}

void SeeListener(int port, CApplyResult& result)
{
    const Listening seen = ListenerSeenOn(port);
    result.inEffect = seen != Listening::No;
    result.ownerKnown = seen == Listening::Yes;
    if (!result.inEffect) result.listenerPort = ListenerPort(&result.listenerKnown);
}

CString DescribeListenerSeen(const CApplyResult& result)
{
    CString text;
    if (!result.listenerKnown) text = guard_msg::kSeenUnknown;
    else if (result.listenerPort == 0) text = guard_msg::kSeenNowhere;
    else text.Format(guard_msg::kSeenOn, result.listenerPort);
    return text;
}
