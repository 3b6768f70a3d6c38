// tavikctl: the port change of Tavik's dialog for scripts and remote
// execution, on the same core and with the same texts.
#include <windows.h>
#include "Trace.h"

#include <cstring>

#include "CtlCommon.h"
#include "CtlTexts.h"
#include "Language.h"
#include "SystemLibrary.h"
#include "WinApp.h"
#include "resource.h"
#include "GuardCopy.h"
#include "GuardLeftovers.h"
#include "Wide.h"
#include "Security.h"
#include "FolderTrust.h"
#include "GuardService.h"
#include "PendingChange.h"

namespace {
// For an uninstall, which runs this as the system's account: what the
// guard left, unless a change is pending.
int RemoveLeftovers(CConsoleStream& err)
{
    if (!ProcessIsElevated()) {
        err.Line(ctl_msg::kNotElevated);
        return kNotElevated;
    }
    // The system's account runs it from where the MSI put it: never from a
    // folder in which users could have put something else beside it.
    wchar_t folder[MAX_PATH];
    if (!RunningFolder(folder, MAX_PATH) || UsersMayWriteFolder(folder)) {
        err.Line(Formatted(ctl_msg::kLeftoversUnsafeFolder, static_cast<const char*>(NarrowText(folder))));
        return kWriteFailed;
    }
    DWORD error = ERROR_SUCCESS;
    CPendingChange pending;
    switch (RemoveGuardLeftovers(&error, &pending)) {
    case LeftoversResult::Removed: err.Line(ctl_msg::kLeftoversRemoved); return kDone;
    case LeftoversResult::Pending: err.Line(Formatted(ctl_msg::kLeftoversPending, pending.port)); return kInUse;
    case LeftoversResult::Busy: err.Line(port_msg::kBusy.text); return kInUse;
    case LeftoversResult::FiltersFailed:
        err.Line(Formatted(ctl_msg::kLeftoversFilters, error));
        return kWriteFailed;
    case LeftoversResult::Failed: break;
    }
    err.Line(Formatted(ctl_msg::kLeftoversFailed, error));
    return kWriteFailed;
}

CString BadCallText(const Options& o)
{
    if (o.why == BadCall::BadValue) return Formatted(ctl_msg::kBadValue, o.badArgument, o.badValue, o.badMin, o.badMax);
    CString why;
    switch (o.why) {
    case BadCall::NoCommand: why = ctl_msg::kNoCommand; break;
    case BadCall::UnknownCommand: why = ctl_msg::kUnknownCommand; break;
    case BadCall::UnknownOption: why = ctl_msg::kUnknownOption; break;
    case BadCall::MissingValue: why = ctl_msg::kMissingValue; break;
    case BadCall::NeedsPort: why = ctl_msg::kNeedsPort; break;
    case BadCall::Extra: why = ctl_msg::kExtraArgument; break;
    case BadCall::NotForCommand: why = Formatted(ctl_msg::kNotForCommand, o.badCommand); break;
    case BadCall::OnlyWithRestart: why = ctl_msg::kOnlyWithRestart; break;
    case BadCall::NotWithNoGuard: why = ctl_msg::kNotWithNoGuard; break;
    case BadCall::NotWithRevertAfter: why = ctl_msg::kNotWithRevertAfter; break;
    case BadCall::BadValue:
    case BadCall::None: break;
    }
    return Formatted(ctl_msg::kBadCall, o.badArgument, static_cast<const char*>(why));
}

int Run(int argc, char** argv, CConsoleStream& out, CConsoleStream& err)
{
    Options o = Parse(argc, argv);
    if (o.help) {
        out.Write(ctl_msg::kUsage);
        return kDone;
    }
    if (o.bad) {
        // The argument and what is wrong with it: the whole usage would bury that.
        err.Line(BadCallText(o));
        return kUsage;
    }
    if (!AfxSocketInit()) {
        CString text;
        text.LoadString(IDP_SOCKETS_INIT_FAILED);
        if (text.IsEmpty()) text = "Windows Sockets";
        if (o.json) {
            // Scripts that asked for JSON get their one object even now.
            CJsonWriter j;
            j.Text("command", o.command);
            EarlyOutcome(j, o.command, "socketsFailed")
                .Raw("messages", "[" + CJsonWriter::Quote(text) + "]").Number("exitCode", kWriteFailed);
            out.Line(j.Finish());
        } else {
            err.Line(text);
        }
        return kWriteFailed;
    }
    // Only status and check read without changing anything; everything else needs an
    // administrator's elevated token, and says so before it touches anything.
    if (std::strcmp(o.command, "status") && std::strcmp(o.command, "check") && !ProcessIsElevated()) {
        if (o.json) {
            CJsonWriter j;
            j.Text("command", o.command);
            EarlyOutcome(j, o.command, "notElevated")
                .Raw("messages", "[" + CJsonWriter::Quote(ctl_msg::kNotElevated) + "]").Number("exitCode", kNotElevated);
            out.Line(j.Finish());
        }
        err.Line(ctl_msg::kNotElevated);
        return kNotElevated;
    }
    // What a guard interrupted by a restart of the machine left behind.
    CleanUpGuard();
    if (!std::strcmp(o.command, "status")) return Status(o, out);
    CConsoleFront front(out, err, o.json);
    if (!std::strcmp(o.command, "check")) return CheckCommand(o, out, front);
    if (!std::strcmp(o.command, "confirm")) return ConfirmCommand(o, out, front);
    if (!std::strcmp(o.command, "revert")) return RevertCommand(o, out, front);
    return Set(o, out, err, front);
}
} // namespace

int main(int argc, char** argv)
{
    trace::Step("main");
    RestrictDllSearch();
    AfxChooseUiLanguage();
    // The guard's service process, started by the service control manager.
    if (IsGuardCommandLine(::GetCommandLineA())) return RunGuard();
    // Before anyone could put another program in this one's place.
    HoldOwnImage();
    trace::Step("image held");

    CConsoleStream out(STD_OUTPUT_HANDLE), err(STD_ERROR_HANDLE);
    const int code = argc == 2 && !std::strcmp(argv[1], kRemoveLeftoversArgument) ? RemoveLeftovers(err)
                                                                                  : Run(argc, argv, out, err);
    // Piped into a code page that lacks some of the text's characters: said
    // once, in ASCII, which every code page holds.
    const CConsoleStream& lossy = out.LostCharacters() ? out : err;
    if (lossy.LostCharacters())
        err.Line(Formatted("tavikctl: code page %u cannot hold some of these characters; they were written as '?'. "
                           "Use --json for the exact text.",
                           lossy.CodePage()));
    trace::Step("ends");
    return code;
}
