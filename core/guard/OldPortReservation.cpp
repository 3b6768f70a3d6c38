#include "OldPortReservation.h"

#include "Trace.h"

#include "GuardLock.h"
#include "GuardTexts.h"
#include "PortFilters.h"
#include "ServiceSid.h"
#include "StateKeys.h"
#include "TypedRegistry.h"

using namespace store;

namespace {
// The listener's service, whose SID the filters let through.
constexpr char kListenerService[] = "TermService";
// SYSTEM: the guard's account (and the system's own services).
constexpr char kSystemSid[] = "S-1-5-18";

// Whether Tavik's filters may be on the machine: marked before a
// transaction that may place them, cleared once they are known gone.
bool Marked()
{
    CRegKey root;
    DWORD port = 0;
    return OpenState(kRootKey, KEY_QUERY_VALUE, root) == ERROR_SUCCESS &&
           GetRegDword(root.Get(), kOldPortFilters, &port) == ERROR_SUCCESS;
}

void Mark(int port)
{
    CRegKey root;
    if (OpenState(kRootKey, KEY_SET_VALUE, root) == ERROR_SUCCESS)
        (void)SetRegDword(root.Get(), kOldPortFilters, static_cast<DWORD>(port));
}

void Unmark()
{
    CRegKey root;
    if (OpenState(kRootKey, KEY_SET_VALUE, root) == ERROR_SUCCESS) ::RegDeleteValueA(root.Get(), kOldPortFilters);
}

// In the pending change, for status and the fronts, which never ask the engine.
void Record(const COldPortReservation& r)
{
    CRegKey key;
    if (OpenState(kPendingKey, KEY_SET_VALUE, key) != ERROR_SUCCESS) return;
    if (r.Reserved()) {
        (void)SetRegDword(key.Get(), kOldPortReserved, 1);
        ::RegDeleteValueA(key.Get(), kReserveWhy);
        ::RegDeleteValueA(key.Get(), kReserveError);
    } else {
        ::RegDeleteValueA(key.Get(), kOldPortReserved);
        (void)SetRegDword(key.Get(), kReserveWhy, static_cast<DWORD>(r.why));
        (void)SetRegDword(key.Get(), kReserveError, r.error);
    }
}

bool EngineMissing(const wfp::CFilterResult& r)
{
    return r.step == wfp::FilterStep::Library || r.step == wfp::FilterStep::Open || r.step == wfp::FilterStep::Begin;
}
} // namespace

namespace store {
COldPortReservation ReserveOldPort(int previousPort)
{
    COldPortReservation r;
    DWORD error = ERROR_SUCCESS;
    CString listenerSid;
    switch (ServiceSidInToken(kListenerService, &error)) {
    case SidInToken::Yes:
        if (!ServiceSidText(kListenerService, &listenerSid)) r = {ReserveWhy::ServiceSidUnknown, ::GetLastError()};
        break;
    case SidInToken::No: r = {ReserveWhy::NoServiceSid, ERROR_SUCCESS}; break;
    case SidInToken::Unknown: r = {ReserveWhy::ServiceSidUnknown, error}; break;
    }
    if (r.Reserved()) {
        const bool markedBefore = Marked();
        Mark(previousPort);
        const char* exempt[2] = {listenerSid, kSystemSid};
        const wfp::CFilterResult placed = wfp::ReservePort(previousPort, exempt, 2);
        if (placed.Ok()) {
            trace::Step("reservation: old port reserved");
            Record(r);
            return r;
        }
        r = {EngineMissing(placed) ? ReserveWhy::NoEngine : ReserveWhy::Refused, placed.error};
        if (EngineMissing(placed) && !markedBefore) Unmark();
    }
    // No set of an earlier change's stays in force for this one.
    (void)ReleaseOldPort(false);
    trace::Step("reservation: old port not reserved");
    Record(r);
    return r;
}

void RenewOldPortReservation()
{
    // Not while a change is being armed: its arming reserves.
    CGuardLock lock(0);
    if (!lock.Held()) return;
    CPendingChange pending;
    if (ReadPendingChange(&pending)) (void)ReserveOldPort(pending.previousPort);
    else (void)ReleaseOldPort(false);
}

DWORD ReleaseOldPort(bool unmarkedToo)
{
    const bool marked = Marked();
    if (!marked && !unmarkedToo) return ERROR_SUCCESS;
    const wfp::CFilterResult removed = wfp::RemovePortFilters();
    if (removed.Ok()) {
        if (marked) Unmark();
        trace::Step("reservation: filters removed");
        return ERROR_SUCCESS;
    }
    // No engine, and nothing of Tavik's known to be in it.
    if (!marked && EngineMissing(removed)) return ERROR_SUCCESS;
    return removed.error;
}

void ReleaseOldPortIfEnded()
{
    if (!Marked()) return;
    CPendingChange pending;
    if (ReadPendingChange(&pending)) return;
    CGuardLock lock;
    if (!lock.Held() || ReadPendingChange(&pending)) return;
    (void)ReleaseOldPort(false);
}
} // namespace store

PortState AsTheListenerFindsIt(PortState probed, const CPendingChange& pending)
{
    return probed == PortState::Reserved && pending.oldPortReserved ? PortState::Free : probed;
}

CString DescribeOldPortReservation(const CPendingChange& pending)
{
    if (pending.oldPortReserved) return Formatted(guard_msg::kOldPortReserved, pending.previousPort);
    CString why;
    switch (static_cast<ReserveWhy>(pending.reserveWhy)) {
    case ReserveWhy::NoEngine: why.Format(guard_msg::kReserveNoEngine, pending.reserveError); break;
    case ReserveWhy::Refused: why.Format(guard_msg::kReserveRefused, pending.reserveError); break;
    case ReserveWhy::NoServiceSid: why = guard_msg::kReserveNoServiceSid; break;
    case ReserveWhy::ServiceSidUnknown: why.Format(guard_msg::kReserveSidUnknown, pending.reserveError); break;
    case ReserveWhy::Reserved: why = guard_msg::kReserveNotYet; break;
    }
    return Formatted(guard_msg::kOldPortNotReserved, pending.previousPort, static_cast<const char*>(why));
}
