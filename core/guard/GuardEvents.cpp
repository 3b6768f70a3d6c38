#include "GuardEvents.h"

#include <sddl.h>

#include "EventIds.h"
#include "EventLog.h"
#include "FolderTrust.h"
#include "GuardLock.h"
#include "GuardPaths.h"
#include "GuardService.h"
#include "StateKeys.h"
#include "UtcTime.h"
#include "Wide.h"

namespace {
// The program that acts, by its file's name: Tavik.exe, tavikctl.exe, or
// the guard's own copy.
CWidePath ThisProgram()
{
    wchar_t path[MAX_PATH] = L"";
    const DWORD n = ::GetModuleFileNameW(nullptr, path, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return CWidePath(L"?");
    const wchar_t* name = path;
    for (const wchar_t* p = path; *p; ++p)
        if (*p == L'\\' || *p == L'/') name = p + 1;
    return CWidePath(name);
}

CWidePath Wide(const char* text) { return CWidePath(CWideText(text ? text : "")); }
CWidePath Number(long n) { return Wide(Formatted("%ld", n)); }
CWidePath Unsigned(unsigned long n) { return Wide(Formatted("%lu", n)); }
// A reason by reference, as the viewer looks it up.
CWidePath Reference(DWORD reason) { return Wide(Formatted("%%%%%lu", reason)); }
// What an event shows where it has nothing to show.
const wchar_t kNone[] = L"-";
const wchar_t* OrNone(const CWidePath& text) { return text.Empty() ? kNone : text.Get(); }

CWidePath KeyPath(const char* key) { return CWidePath(L"HKEY_LOCAL_MACHINE\\") + CWideText(key); }
} // namespace

namespace events {
CWhy Reason(DWORD reason)
{
    CWhy why;
    why.reason = reason;
    return why;
}

CWhy ArmFailure(const CArmResult& r)
{
    namespace reason = event_id::reason;
    CWhy why;
    auto error = [&] { why.number = Unsigned(r.error); };
    switch (r.step) {
    case ArmStep::Unsafe: {
        why.reason = reason::kUnsafe;
        wchar_t folder[MAX_PATH] = L"";
        if (RunningFolder(folder, MAX_PATH)) why.object = CWidePath(folder);
        break;
    }
    case ArmStep::Replaced: why.reason = reason::kReplaced; break;
    case ArmStep::Pending: why.reason = reason::kPending; break;
    case ArmStep::NoWayBack: why.reason = reason::kNoWayBack; break;
    case ArmStep::NotListening: why.reason = reason::kNotListening; break;
    case ArmStep::NotElevated: why.reason = reason::kNotElevated; break;
    case ArmStep::Read:
        if (r.key) {
            why.reason = reason::kReadKey;
            why.object = KeyPath(r.key);
            error();
        } else {
            why.reason = reason::kReadRules;
            why.number = Wide(Formatted("0x%08lX", r.error));
        }
        break;
    case ArmStep::State:
        why.reason = reason::kState;
        why.object = KeyPath(store::kRootKey);
        error();
        break;
    case ArmStep::Folder:
        if (!store::IsFolderTaken(r.error)) {
            why.reason = reason::kFolder;
            why.object = GuardFolder();
            error();
            break;
        }
        why.object = store::TakenIsTavikFolder(r.error) ? ProgramFolder() : GuardFolder();
        switch (store::TakenWhy(r.error)) {
        case store::FolderTaken::File: why.reason = reason::kFolderFile; break;
        case store::FolderTaken::Link: why.reason = reason::kFolderLink; break;
        case store::FolderTaken::Open: why.reason = reason::kFolderOpen; break;
        case store::FolderTaken::Inherited: why.reason = reason::kFolderInherited; break;
        case store::FolderTaken::Remade: why.reason = reason::kFolderRemade; break;
        }
        break;
    case ArmStep::Copy:
        why.reason = reason::kCopy;
        why.object = store::CopyPath();
        error();
        break;
    case ArmStep::Service:
    case ArmStep::Start:
        why.reason = r.step == ArmStep::Service ? reason::kService : reason::kStart;
        why.object = Wide(kGuardServiceName);
        error();
        break;
    case ArmStep::Done: break;
    }
    return why;
}

CWhy RestartFailure(const CRestartResult& r, DWORD seconds)
{
    namespace reason = event_id::reason;
    CWhy why;
    why.object = CWidePath(L"TermService");
    switch (r.step) {
    case RestartStep::OpenManager: why.reason = reason::kOpenManager; why.object = CWidePath(); break;
    case RestartStep::OpenService: why.reason = reason::kOpenService; break;
    case RestartStep::Stop: why.reason = reason::kStopRefused; break;
    case RestartStep::StopTimeout: why.reason = reason::kStopTimeout; break;
    case RestartStep::Start: why.reason = reason::kStartRefused; break;
    case RestartStep::StartTimeout: why.reason = reason::kStartTimeout; break;
    case RestartStep::Done: why.reason = reason::kRestartFailed; break;
    }
    if (r.step == RestartStep::StopTimeout || r.step == RestartStep::StartTimeout) why.second = Unsigned(seconds);
    else if (r.step != RestartStep::Done) why.number = Unsigned(r.error);
    return why;
}

CWhy HeldBy(DWORD holder, const CString& image)
{
    namespace reason = event_id::reason;
    CWhy why;
    why.reason = !holder ? reason::kHeldByUnknown : image.IsEmpty() ? reason::kHeldByProcess : reason::kHeldByAdminsOwn;
    if (holder) why.number = Unsigned(holder);
    why.object = Wide(image);
    return why;
}

void ChangeWritten(int port, int previousPort, bool guarded, const CWhy& unguardedWhy)
{
    const CWidePath now = Number(port), before = Number(previousPort), by = ThisProgram();
    if (guarded) {
        eventlog::Report(event_id::kChangeGuarded, EVENTLOG_INFORMATION_TYPE, {now, before, by});
        return;
    }
    eventlog::Report(event_id::kChangeUnguarded, EVENTLOG_WARNING_TYPE,
                     {now, before, by, Reference(unguardedWhy.reason), OrNone(unguardedWhy.object),
                      OrNone(unguardedWhy.number)});
}

void Armed(int port, int previousPort, int windowSeconds)
{
    eventlog::Report(event_id::kGuardArmed, EVENTLOG_INFORMATION_TYPE,
                     {Number(port), Number(previousPort), Number(windowSeconds)});
}

void Applied(const CPendingChange& pending)
{
    eventlog::Report(event_id::kApplied, EVENTLOG_INFORMATION_TYPE,
                     {Number(pending.port), Number(pending.previousPort), Wide(FormatUtc(pending.deadline))});
}

namespace {
// The restart's reason and its two numbers, as 1024 and 1025 give them.
void ReportRestart(DWORD id, WORD type, const CPendingChange& pending, const CWhy& why)
{
    eventlog::Report(id, type,
                     {Number(pending.port), Number(pending.previousPort), Reference(why.reason), OrNone(why.number),
                      OrNone(why.second)});
}

// The old port's holder, as 1022 and 1023 give it.
void ReportHeld(DWORD id, WORD type, const CPendingChange& pending, const CWhy& why)
{
    eventlog::Report(id, type,
                     {Number(pending.port), Number(pending.previousPort), Reference(why.reason), OrNone(why.number),
                      OrNone(why.object)});
}
} // namespace

void Outcome(GuardOutcome outcome, const CPendingChange& pending, const CWhy* why, const char* remote,
             const char* user)
{
    const CWidePath now = Number(pending.port), before = Number(pending.previousPort);
    switch (outcome) {
    case GuardOutcome::Confirmed:
        eventlog::Report(event_id::kConfirmedByHand, EVENTLOG_INFORMATION_TYPE, {now, before, ThisProgram()});
        break;
    case GuardOutcome::ConfirmedByConnection:
        eventlog::Report(event_id::kConfirmedByConnection, EVENTLOG_INFORMATION_TYPE,
                         {now, before, Wide(user), Wide(remote)});
        break;
    case GuardOutcome::RevertedNoConfirmation:
        eventlog::Report(event_id::kRevertedNoConfirmation, EVENTLOG_WARNING_TYPE, {now, before});
        break;
    case GuardOutcome::RevertedOnRequest:
        eventlog::Report(event_id::kRevertedOnRequest, EVENTLOG_INFORMATION_TYPE, {now, before, ThisProgram()});
        break;
    case GuardOutcome::RevertedRestartFailed:
        ReportRestart(event_id::kApplyFailedReverted, EVENTLOG_ERROR_TYPE, pending,
                      why ? *why : Reason(event_id::reason::kRestartFailed));
        break;
    case GuardOutcome::RevertBlocked:
        ReportHeld(event_id::kRevertBlocked, EVENTLOG_ERROR_TYPE, pending, why ? *why : HeldBy(0, CString()));
        break;
    case GuardOutcome::None: break;
    }
}

void RevertWaits(const CPendingChange& pending, const CWhy& why)
{
    ReportHeld(event_id::kRevertWaits, EVENTLOG_WARNING_TYPE, pending, why);
}

void RestartFailed(const CPendingChange& pending, const CWhy& why)
{
    ReportRestart(event_id::kRestartFailed, EVENTLOG_ERROR_TYPE, pending, why);
}

void TakerEnded(DWORD pid, const wchar_t* image, PSID user, int port)
{
    CWidePath sid;
    LPWSTR text = nullptr;
    if (user && ::ConvertSidToStringSidW(user, &text) && text) sid = CWidePath(text);
    if (text) ::LocalFree(text);
    const CWidePath program(image ? image : L"");
    eventlog::Report(event_id::kTakerEnded, EVENTLOG_WARNING_TYPE,
                     {Unsigned(pid), OrNone(program), OrNone(sid), Number(port)});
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
