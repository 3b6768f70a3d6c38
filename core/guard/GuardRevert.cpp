
#include "GuardRevert.h"
#include "Trace.h"

#include "GuardEvents.h"
#include "PortHolders.h"

#include "OldPortHold.h"

#include "GuardService.h"

#include "OldPortTakers.h"
#include "OldPortReservation.h"

#include "Language.h"
#include "PortKeys.h"
#include "PortProbe.h"
#include "PortRecords.h"
#include "TypedRegistry.h"
#include "GuardClock.h"
#include "GuardLeftovers.h"
#include "GuardLock.h"
#include "GuardRecords.h"
#include "GuardSnapshot.h"
#include "StateKeys.h"
#include "GuardTexts.h"
#include "PendingChange.h"
#include "PortOwners.h"
#include "ProcessStart.h"

// Claiming a pending change for going back, and going back.
namespace store {
CRevertResult::Kind Claim(GuardOutcome reason, CPendingChange* pending)
{
    // The lock makes the program folder; with nothing pending, nothing is made.
    if (!ReadPendingChange(pending)) return CRevertResult::NothingPending;
    CGuardLock lock;
    if (!lock.Held()) return lock.Denied() ? CRevertResult::NotElevated : CRevertResult::Locked;
    if (!ReadPendingChange(pending)) return CRevertResult::NothingPending;
    CRegKey key;
    if (OpenState(kPendingKey, KEY_ALL_ACCESS, key) != ERROR_SUCCESS) return CRevertResult::NothingPending;
    DWORD phase = 0, reverter = 0;
    ULONGLONG reverterStarted = 0;
    (void)ReadPendingPhase(key.Get(), &phase, &reverter);
    if (GetRegQword(key.Get(), "ReverterStarted", &reverterStarted) != ERROR_SUCCESS) reverterStarted = 0;
    const DWORD self = ::GetCurrentProcessId();
    const ULONGLONG selfStarted = ProcessStarted(::GetCurrentProcess());
    // A process id names the process that claimed a revert only together
    // with its start.
    if (phase == kPhaseReverting && !(reverter == self && reverterStarted == selfStarted) &&
        ProcessAlive(reverter, reverterStarted))
        return CRevertResult::Busy;
    // A revert that was under way when its process ended, or that waits for
    // the old port, keeps its reason.
    CString heldUp;
    if (phase != kPhaseReverting && GetRegText(key.Get(), kHeldUp, &heldUp) != ERROR_SUCCESS)
        (void)SetRegDword(key.Get(), "Reason", static_cast<DWORD>(reason));
    (void)SetRegDword(key.Get(), "Reverter", self);
    (void)SetRegQword(key.Get(), "ReverterStarted", selfStarted);
    if (SetRegDword(key.Get(), "Phase", kPhaseReverting) != ERROR_SUCCESS) return CRevertResult::Busy;
    return CRevertResult::Reverted;
}

namespace {
// Whether the old port is another's now. A program that took it without an
// administrator's rights is ended first; what holds it then, other than the
// guard's own hold and the listener, is the admin's own or the system's
// (a reserved port). A port held while the listener is still on it may be
// the listener's own, after a restart that never stopped it.
bool OldPortBlocked(const CPendingChange& pending, CPortTakers* takers, const CGuardsHold* hold)
{
    // The guard's own exclusive hold of all of it: nobody else has it.
    if (hold && hold->HoldsAll(pending.previousPort)) return false;
    if (!ListenerListensOn(pending.port) && ListenerListensOn(pending.previousPort)) return false;
    *takers = EndHostileTakers(pending.previousPort, ListenerProcessId(), GuardProcessId());
    if (takers->own.count > 0) return true;
    if (OldPortMarkedHeld()) return false;
    return !ListenerCanBind(AsTheListenerFindsIt(ProbeForListener(pending.previousPort), pending));
}

// The same for the event: language-free.
events::CWhy HeldByWhy(unsigned long holder)
{
    return events::HeldBy(holder, holder && WhoseTaker(holder) == Taker::Own ? ProcessImage(holder) : CString());
}

CString BlockedDetail(int port, unsigned long holder)
{
    CString detail;
    const CString image = holder && WhoseTaker(holder) == Taker::Own ? ProcessImage(holder) : CString();
    if (!image.IsEmpty()) detail.Format(guard_msg::kBlockedByAdminsOwn, port, holder, static_cast<const char*>(image));
    else if (holder) detail.Format(guard_msg::kBlockedByProcess, port, holder);
    else detail.Format(guard_msg::kBlockedByUnknown, port);
    return detail;
}

// The old port is taken and the listener is on the new one: the change
// waits again, with why, and the guard tries again until the port is free.
// Never a guard gone with the machine on a port nobody confirmed. false
// when that cannot be recorded; then the change ends as it did before.
bool WaitForTheOldPort(const CPendingChange& pending, const CPortHolders& own, CRevertResult* result)
{
    result->kind = CRevertResult::Blocked;
    result->holder = own.count ? own.pids[0] : PortHolder(pending.previousPort);
    result->detail = BlockedDetail(pending.previousPort, result->holder);
    CRegKey key;
    // Due now, and tried again at once, whether the deadline or a request
    // brought it here.
    if (OpenState(kPendingKey, KEY_ALL_ACCESS, key) == ERROR_SUCCESS &&
        SetRegText(key.Get(), kHeldUp, result->detail) == ERROR_SUCCESS &&
        RecordTimeLeft(key.Get(), 0) == ERROR_SUCCESS &&
        SetRegDword(key.Get(), "WaitingFor", kWaitConfirmation) == ERROR_SUCCESS &&
        SetRegDword(key.Get(), "Reverter", 0) == ERROR_SUCCESS &&
        SetRegDword(key.Get(), "Phase", kPhaseArmed) == ERROR_SUCCESS) {
        // Said once for each reason it waits, not at every try.
        if (pending.heldUp != result->detail) events::RevertWaits(pending, HeldByWhy(result->holder));
        result->retrying = true;
        return true;
    }
    const events::CWhy why = HeldByWhy(result->holder);
    RecordOutcome(GuardOutcome::RevertBlocked, pending, result->detail, ERROR_SUCCESS, nullptr, nullptr, true, &why);
    (void)DeleteStateTree(kRootKey, "Pending");
    return false;
}
} // namespace

namespace {
// Whether a restart that failed may work later: the service is there, and
// only stopping or starting it did not work this time.
bool Retryable(RestartStep step) { return step != RestartStep::OpenManager && step != RestartStep::OpenService; }

GuardOutcome StoredReason()
{
    CRegKey key;
    DWORD stored = 0;
    if (OpenState(kPendingKey, KEY_QUERY_VALUE, key) == ERROR_SUCCESS &&
        GetRegDword(key.Get(), "Reason", &stored) == ERROR_SUCCESS)
        return static_cast<GuardOutcome>(stored);
    return GuardOutcome::RevertedOnRequest;
}

// The guard holds the old port until the keys name it again; whoever went
// back waits for the guard to let go, which it does at once when it sees
// the keys change. A guard that ended has let go too, and one that hangs is
// not waited for long.
void WaitForTheGuardToLetGo()
{
    constexpr DWORD kLongestWaitMs = 10000;
    for (DWORD waited = 0; waited < kLongestWaitMs; waited += 50) {
        if (!OldPortMarkedHeld()) return;
        if (waited == 0) trace::Step("revert: waits for the guard to let go");
        ::Sleep(50);
    }
}

// Whether the listener, started for port, is seen there. A program that
// took the port in the moment it changed hands, without an administrator's
// rights, is ended, and the listener started again to take it; one of the
// admin's own or the system's keeps it (*own).
bool ListenerBackOn(int port, DWORD timeoutMs, CPortHolders* own)
{
    constexpr DWORD kSeenWithinMs = 10000;
    for (DWORD waited = 0;; waited += 50) {
        const CPortTakers takers = EndHostileTakers(port, ListenerProcessId(), GuardProcessId());
        if (takers.own.count > 0) {
            *own = takers.own;
            return false;
        }
        if (!takers.ended.IsEmpty()) {
            // Its bind failed while the port was taken: it takes it now.
            if (RestartService("TermService", timeoutMs).step != RestartStep::Done) return false;
            continue;
        }
        if (ListenerListensOn(port)) return true;
        if (waited >= kSeenWithinMs) return false;
        ::Sleep(50);
    }
}

// In the moment the listener has stopped, and before it starts: its values
// go back into the keys (and the old port's openings), and the old port is
// let go of, so that the listener's own start takes it.
class CSwitchBack : public CBetweenStopAndStart {
public:
    CSwitchBack(const CGuardSnapshot& snapshot, const CPortKeys& keys, CGuardsHold* hold) noexcept
        : m_snapshot(snapshot), m_keys(keys), m_hold(hold)
    {
    }
    void Stopped() override
    {
        if (m_ran) return;
        m_ran = true;
        // Not written: the listener starts on the new port again, as it was.
        // The old port's openings are back already.
        m_error = m_snapshot.RestoreListenerValues(m_keys);
        trace::Step("revert: keys put back");
        if (m_error != ERROR_SUCCESS) return;
        // The guard's own revert lets go itself; another's waits for the
        // guard, which the keys' change wakes.
        if (m_hold) m_hold->LetGo();
        else WaitForTheGuardToLetGo();
        trace::Step("revert: old port let go");
    }
    bool Ran() const noexcept { return m_ran; }
    LONG Error() const noexcept { return m_error; }

private:
    const CGuardSnapshot& m_snapshot;
    const CPortKeys& m_keys;
    CGuardsHold* m_hold;
    bool m_ran = false;
    LONG m_error = ERROR_SUCCESS;
};

// Restarts the listener on the old port: between its stop and its start,
// switch puts its values back (nullptr: they are back already); then the
// new port's openings go once it is seen on the old one.
CRevertResult Restart(const CPendingChange& pending, const CGuardSnapshot& snapshot, int attempts,
                      CSwitchBack* switchBack)
{
    CRevertResult result;
    result.port = pending.previousPort;
    result.newPort = pending.port;
    result.restartTimeoutMs = pending.restartTimeoutMs;
    const CPortKeys keys = DecipheredPortKeys();
    // The first failure is the one to report: later attempts fail because of it.
    for (int i = 0; i < attempts; ++i) {
        if (i > 0) ::Sleep(pending.restartTimeoutMs < 30000 ? pending.restartTimeoutMs : 30000);
        CRestartResult attempt = RestartService("TermService", pending.restartTimeoutMs, switchBack);
        if (i == 0 || attempt.step == RestartStep::Done) result.restart = attempt;
        if (attempt.step == RestartStep::Done) break;
    }
    if (switchBack && switchBack->Ran() && switchBack->Error() != ERROR_SUCCESS) {
        // The keys could not be put back: the listener runs on the new port
        // again, and going back is tried again.
        result.error = switchBack->Error();
        result.kind = CRevertResult::RestoreFailed;
        return result;
    }
    if (switchBack && !switchBack->Ran()) {
        // It never stopped: its values go back all the same, for its next
        // start, and the new port's openings stay while it may be there.
        result.error = snapshot.RestoreListener(keys);
        if (result.error != ERROR_SUCCESS) {
            result.kind = CRevertResult::RestoreFailed;
            return result;
        }
    }
    const GuardOutcome reason = StoredReason();
    CString detail;
    LONG openingsError = ERROR_SUCCESS;
    CPortHolders own;
    if (result.restart.step == RestartStep::Done &&
        !ListenerBackOn(pending.previousPort, pending.restartTimeoutMs, &own)) {
        // Taken by the admin's own or the system's between the probe and the
        // restart: the listener goes back to the new port, whose openings are
        // still there, and both ports stay open until the old one is free again.
        CListenerWrite back = SetListenerPort(keys.listener, keys.listener2, static_cast<DWORD>(pending.port));
        if (back.Written()) result.restart = RestartService("TermService", pending.restartTimeoutMs);
        WaitForTheOldPort(pending, own, &result);
        return result;
    }
    if (result.restart.step == RestartStep::Done) {
        // The listener is back on the old port: the new port's openings can go as they were.
        openingsError = snapshot.RestoreNewPortOpenings(keys);
        result.kind = CRevertResult::Reverted;
    } else {
        // The listener may still be on the new port: its openings stay.
        detail = DescribeRestartFailure(result.restart, pending.restartTimeoutMs / 1000);
        result.kind = CRevertResult::RestartFailed;
        if (Retryable(result.restart.step)) {
            // Nothing listens anywhere while the listener is down: the guard
            // stays, and tries again until it runs.
            CRegKey key;
            if (OpenState(kPendingKey, KEY_ALL_ACCESS, key) == ERROR_SUCCESS &&
                SetRegText(key.Get(), "Detail", detail) == ERROR_SUCCESS &&
                SetRegDword(key.Get(), "Reverter", 0) == ERROR_SUCCESS &&
                SetRegDword(key.Get(), "Phase", kPhaseRestarting) == ERROR_SUCCESS) {
                if (!pending.restarting)
                    events::RestartFailed(pending,
                                          events::RestartFailure(result.restart, pending.restartTimeoutMs / 1000));
                result.retrying = true;
                return result;
            }
        }
    }
    const events::CWhy why = events::RestartFailure(result.restart, pending.restartTimeoutMs / 1000);
    RecordOutcome(reason, pending, detail, openingsError, nullptr, nullptr, true, detail.IsEmpty() ? nullptr : &why);
    (void)DeleteStateTree(kRootKey, "Pending");
    return result;
}

LONG LoadSnapshot(CGuardSnapshot& snapshot)
{
    CRegKey snapshotKey;
    LONG status = OpenState(kSnapshotKey, KEY_READ, snapshotKey);
    return status == ERROR_SUCCESS ? snapshot.Load(snapshotKey.Get()) : status;
}
} // namespace



CRevertResult FinishRevert(const CPendingChange& pending, int attempts, CGuardsHold* hold)
{
    CRevertResult result;
    result.port = pending.previousPort;
    result.newPort = pending.port;
    result.restartTimeoutMs = pending.restartTimeoutMs;
    CGuardSnapshot snapshot;
    result.error = LoadSnapshot(snapshot);
    // Going back to a port that another program took meanwhile (no right is
    // needed for that once the listener left it) would close the new port
    // and leave the listener on none: the new port stays.
    const CPortKeys keys = DecipheredPortKeys();
    if (result.error == ERROR_SUCCESS && pending.waitingForRestart && ListenerListensOn(pending.previousPort) &&
        !ListenerListensOn(pending.port)) {
        // The listener never left the old port: the values and both ports'
        // openings go back, and nothing is restarted.
        result.error = snapshot.RestoreListener(keys);
        if (result.error != ERROR_SUCCESS) {
            result.kind = CRevertResult::RestoreFailed;
            return result;
        }
        const LONG openingsError = snapshot.RestoreNewPortOpenings(keys);
        result.kind = CRevertResult::Reverted;
        result.restarted = false;
        RecordOutcome(StoredReason(), pending, nullptr, openingsError, nullptr, nullptr, false);
        (void)DeleteStateTree(kRootKey, "Pending");
        return result;
    }
    trace::Step("revert: snapshot loaded");
    CPortTakers takers;
    if (result.error == ERROR_SUCCESS && OldPortBlocked(pending, &takers, hold)) {
        WaitForTheOldPort(pending, takers.own, &result);
        return result;
    }
    if (result.error != ERROR_SUCCESS) {
        result.kind = CRevertResult::RestoreFailed;
        return result;
    }
    // The old port changes hands in the moment the listener has stopped:
    // until then the guard holds it, and then the listener's start takes it.
    trace::Step("revert: old port free of takers");
    // Its openings first, while the listener still runs on the new port:
    // both are open for a moment, and the stop waits for nothing. Only once
    // both keys can be written: nothing is put back unless all of it can be.
    const CListenerAccess access = CheckListenerKeys(keys.listener, keys.listener2);
    result.error = access.key ? access.error : snapshot.RestoreOldPortOpenings(keys);
    if (result.error != ERROR_SUCCESS) {
        result.kind = CRevertResult::RestoreFailed;
        return result;
    }
    trace::Step("revert: old port's openings back");
    CSwitchBack switchBack(snapshot, keys, hold);
    return Restart(pending, snapshot, attempts, &switchBack);
}

CRevertResult RetryRestart(const CPendingChange& pending)
{
    CGuardSnapshot snapshot;
    CRevertResult result;
    result.error = LoadSnapshot(snapshot);
    if (result.error != ERROR_SUCCESS) {
        result.kind = CRevertResult::RestoreFailed;
        return result;
    }
    return Restart(pending, snapshot, 1, nullptr);
}
} // namespace store

using namespace store;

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
    if (RemoveGuardService() == ERROR_SUCCESS) events::GuardRemoved();
    CleanUpGuard();
    return result;
}
