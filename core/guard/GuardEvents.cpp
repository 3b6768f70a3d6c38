#include "GuardEvents.h"

#include "EventIds.h"
#include "EventLog.h"
#include "GuardPaths.h"
#include "GuardTexts.h"
#include "UtcTime.h"
#include "Wide.h"

namespace {
// The program that acts, by its file's name: Tavik.exe, tavikctl.exe, or
// the guard's own copy.
CString ThisProgram()
{
    wchar_t path[MAX_PATH] = L"";
    const DWORD n = ::GetModuleFileNameW(nullptr, path, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return CString("?");
    const wchar_t* name = path;
    for (const wchar_t* p = path; *p; ++p)
        if (*p == L'\\' || *p == L'/') name = p + 1;
    return NarrowText(name);
}

CString Number(int n) { return Formatted("%d", n); }
} // namespace

namespace events {
void ChangeWritten(int port, int previousPort, bool guarded, const char* unguardedWhy)
{
    const CString now = Number(port), before = Number(previousPort), by = ThisProgram();
    if (guarded) {
        eventlog::Report(event_id::kChangeGuarded, EVENTLOG_INFORMATION_TYPE, {now, before, by});
        return;
    }
    eventlog::Report(event_id::kChangeUnguarded, EVENTLOG_WARNING_TYPE,
                     {now, before, by, unguardedWhy ? unguardedWhy : guard_msg::kEventNoGuardAsked.Get()});
}

void Armed(int port, int previousPort, int windowSeconds)
{
    eventlog::Report(event_id::kGuardArmed, EVENTLOG_INFORMATION_TYPE,
                     {Number(port), Number(previousPort), Number(windowSeconds)});
}

void Applied(const CPendingChange& pending)
{
    eventlog::Report(event_id::kApplied, EVENTLOG_INFORMATION_TYPE,
                     {Number(pending.port), Number(pending.previousPort), FormatUtc(pending.deadline)});
}

void Outcome(GuardOutcome outcome, const CPendingChange& pending, const char* detail, const char* remote,
             const char* user)
{
    const CString now = Number(pending.port), before = Number(pending.previousPort);
    const char* why = detail ? detail : "";
    switch (outcome) {
    case GuardOutcome::Confirmed:
        eventlog::Report(event_id::kConfirmedByHand, EVENTLOG_INFORMATION_TYPE, {now, before, ThisProgram()});
        break;
    case GuardOutcome::ConfirmedByConnection:
        eventlog::Report(event_id::kConfirmedByConnection, EVENTLOG_INFORMATION_TYPE,
                         {now, before, user ? user : "", remote ? remote : ""});
        break;
    case GuardOutcome::RevertedNoConfirmation:
        eventlog::Report(event_id::kRevertedNoConfirmation, EVENTLOG_WARNING_TYPE, {now, before});
        break;
    case GuardOutcome::RevertedOnRequest:
        eventlog::Report(event_id::kRevertedOnRequest, EVENTLOG_INFORMATION_TYPE, {now, before, ThisProgram()});
        break;
    case GuardOutcome::RevertedRestartFailed:
        eventlog::Report(event_id::kApplyFailedReverted, EVENTLOG_ERROR_TYPE, {now, before, why});
        break;
    case GuardOutcome::RevertBlocked:
        eventlog::Report(event_id::kRevertBlocked, EVENTLOG_ERROR_TYPE, {now, before, why});
        break;
    case GuardOutcome::None: break;
    }
}

void RevertWaits(const CPendingChange& pending, const char* why)
{
    eventlog::Report(event_id::kRevertWaits, EVENTLOG_WARNING_TYPE,
                     {Number(pending.port), Number(pending.previousPort), why});
}

void RestartFailed(const CPendingChange& pending, const char* why)
{
    eventlog::Report(event_id::kRestartFailed, EVENTLOG_ERROR_TYPE,
                     {Number(pending.port), Number(pending.previousPort), why});
}

void GuardRemoved() { eventlog::Report(event_id::kGuardRemoved, EVENTLOG_INFORMATION_TYPE, {}); }

void RegisterSource(const wchar_t* from)
{
    if (eventlog::SourceReadable()) return;
    const CWidePath file = ProgramFolder() + L"\\" + store::kEventsFileName;
    if (!file.Fits() || !::CopyFileW(from, file, FALSE)) return;
    (void)eventlog::RegisterSource(file);
}
} // namespace events
