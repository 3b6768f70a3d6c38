#include "GuardRecords.h"

#include "GuardEvents.h"
#include "PendingChange.h"

#include "StateKeys.h"
#include "TypedRegistry.h"

// What the guard last did, for status and the dialog.
namespace store {
void RecordApplyFailure(const CRestartResult& restart)
{
    CRegKey key;
    if (OpenState(kPendingKey, KEY_SET_VALUE, key) != ERROR_SUCCESS) return;
    if (SetRegDword(key.Get(), kApplyStep, static_cast<DWORD>(restart.step)) == ERROR_SUCCESS)
        (void)SetRegDword(key.Get(), kApplyError, restart.error);
}

bool RecordOutcome(GuardOutcome outcome, const CPendingChange& pending, const char* detail, LONG openingsError,
                   const char* remote, const char* user, bool restarted, const events::CWhy* why)
{
    // On record in the Application log too, whether or not the state takes
    // it: where applying failed, with why.
    CRegKey current;
    const bool hasPending = OpenState(kPendingKey, KEY_QUERY_VALUE, current) == ERROR_SUCCESS;
    DWORD step = 0, error = 0;
    if (outcome == GuardOutcome::RevertedRestartFailed && hasPending &&
        GetRegDword(current.Get(), kApplyStep, &step) == ERROR_SUCCESS) {
        (void)GetRegDword(current.Get(), kApplyError, &error);
        const events::CWhy applied =
            events::RestartFailure({static_cast<RestartStep>(step), error}, pending.restartTimeoutMs / 1000);
        events::Outcome(outcome, pending, &applied, remote, user);
    } else {
        events::Outcome(outcome, pending, why, remote, user);
    }
    CRegKey root;
    if (CreateState(HKEY_LOCAL_MACHINE, kRootKey, root) != ERROR_SUCCESS) return false;
    // The details first and the outcome last: a record cut short names no
    // outcome with another outcome's details.
    LONG status = ::RegDeleteValueA(root.Get(), "LastOutcome");
    if (status == ERROR_FILE_NOT_FOUND) status = ERROR_SUCCESS;
    if (status == ERROR_SUCCESS) status = SetRegQword(root.Get(), "LastOutcomeTime", NowUtc());
    if (status == ERROR_SUCCESS) status = SetRegDword(root.Get(), "LastPort", static_cast<DWORD>(pending.port));
    if (status == ERROR_SUCCESS) status = SetRegDword(root.Get(), "LastPreviousPort", static_cast<DWORD>(pending.previousPort));
    auto text = [&](const char* name, const char* value) {
        if (status != ERROR_SUCCESS) return;
        if (value && *value) status = SetRegText(root.Get(), name, value);
        else if (::RegDeleteValueA(root.Get(), name) == ERROR_ACCESS_DENIED) status = ERROR_ACCESS_DENIED;
    };
    text("LastDetail", detail);
    text("LastRemote", remote);
    text("LastUser", user);
    // What the guard ended is recorded with the pending change as it goes,
    // also after the change was read.
    CString ended = pending.ended;
    if (hasPending) (void)GetRegText(current.Get(), kEnded, &ended);
    text("LastEnded", ended);
    if (status == ERROR_SUCCESS) {
        if (openingsError) status = SetRegDword(root.Get(), "LastOpeningsError", static_cast<DWORD>(openingsError));
        else ::RegDeleteValueA(root.Get(), "LastOpeningsError");
    }
    if (status == ERROR_SUCCESS) {
        if (!restarted) status = SetRegDword(root.Get(), "LastNoRestart", 1);
        else if (::RegDeleteValueA(root.Get(), "LastNoRestart") == ERROR_ACCESS_DENIED) status = ERROR_ACCESS_DENIED;
    }
    if (status == ERROR_SUCCESS) status = SetRegDword(root.Get(), "LastOutcome", static_cast<DWORD>(outcome));
    return status == ERROR_SUCCESS;
}
} // namespace store

using namespace store;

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
    (void)GetRegText(root.Get(), "LastUser", &record->user);
    (void)GetRegText(root.Get(), "LastEnded", &record->ended);
    DWORD openings = 0;
    record->openingsError = GetRegDword(root.Get(), "LastOpeningsError", &openings) == ERROR_SUCCESS
                                ? static_cast<LONG>(openings)
                                : ERROR_SUCCESS;
    DWORD noRestart = 0;
    record->restarted = GetRegDword(root.Get(), "LastNoRestart", &noRestart) != ERROR_SUCCESS || !noRestart;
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
