#include "GuardConfirm.h"

#include "GuardEvents.h"
#include "GuardLeftovers.h"
#include "GuardLock.h"
#include "GuardRecords.h"
#include "StateKeys.h"
#include "OldOpenings.h"
#include "PendingChange.h"
#include "PortOwners.h"
#include "PortRecords.h"

using namespace store;

namespace {
// asked: the change the user answered about (nullptr: the guard's own
// watch, which confirms the change it watches for).
ConfirmResult Confirm(GuardOutcome outcome, const char* remote, const char* user, const CPendingChange* asked,
                      CPendingChange* now)
{
    CPendingChange pending;
    // Nothing pending: nothing to lock, and no folder for the lock is made.
    if (!ReadPendingChange(&pending)) return ConfirmResult::NothingPending;
    CGuardLock lock;
    if (!lock.Held()) return lock.Denied() ? ConfirmResult::NotElevated : ConfirmResult::Busy;
    // One read of the pending change for every check and for the deletion.
    if (!ReadPendingChange(&pending)) return ConfirmResult::NothingPending;
    if (asked && (pending.port != asked->port || pending.previousPort != asked->previousPort)) {
        if (now) *now = pending;
        return ConfirmResult::OtherChange;
    }
    if (pending.reverting) return ConfirmResult::Reverting;
    if (!KeysHold(pending.port)) return ConfirmResult::KeysChanged;
    // Only a session that the new port did not cut off can keep it.
    if (!ListenerListensOn(pending.port)) return ConfirmResult::NotListening;
    if (DeleteStateTree(kRootKey, "Pending") != ERROR_SUCCESS) return ConfirmResult::Reverting;
    RecordOutcome(outcome, pending, nullptr, ERROR_SUCCESS, remote, user);
    return ConfirmResult::Confirmed;
}
} // namespace

ConfirmResult ConfirmPendingChange(int port, int previousPort, CPendingChange* now)
{
    CPendingChange asked;
    asked.port = port;
    asked.previousPort = previousPort;
    const ConfirmResult result = Confirm(GuardOutcome::Confirmed, nullptr, nullptr, &asked, now);
    if (result != ConfirmResult::Confirmed) return result;
    // The listener is on the new port: the old one's rules have served.
    SettleOldOpenings();
    if (RemoveGuardService() == ERROR_SUCCESS) events::GuardRemoved();
    CleanUpGuard();
    return result;
}

ConfirmResult ConfirmByConnection(const char* remote, const char* user)
{
    const ConfirmResult result = Confirm(GuardOutcome::ConfirmedByConnection, remote, user, nullptr, nullptr);
    if (result == ConfirmResult::Confirmed) SettleOldOpenings();
    return result;
}
