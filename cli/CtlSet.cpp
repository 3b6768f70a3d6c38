// tavikctl set: the dialog's change, and applying it at once under the guard.
#include "CtlCommon.h"

#include "CtlTexts.h"
#include "IntParse.h"
#include "LockoutCheck.h"
#include "LockoutTexts.h"
#include "ServiceRestart.h"
#include "GuardApply.h"
#include "GuardGate.h"
#include "GuardRevert.h"
#include "MachineName.h"
#include "OldOpenings.h"
#include "OldPortReservation.h"
#include "PendingChange.h"
#include "PortKeys.h"

namespace {
const char* ReasonJson(ChangeOutcome o)
{
    switch (o) {
    case ChangeOutcome::Pending: return "pending";
    case ChangeOutcome::Busy: return "busy";
    case ChangeOutcome::OutOfRange: return "outOfRange";
    case ChangeOutcome::InUse: return "inUse";
    case ChangeOutcome::Taken: return "taken";
    case ChangeOutcome::Reserved: return "reserved";
    case ChangeOutcome::Cancelled: return "cancelled";
    case ChangeOutcome::Unreachable: return "lockoutRisk";
    case ChangeOutcome::WriteFailed: return "writeFailed";
    case ChangeOutcome::Unavailable: return "unavailable";
    case ChangeOutcome::NotGuarded: return "notGuarded";
    case ChangeOutcome::NotArmed: return "notArmed";
    case ChangeOutcome::Changed: return "changed";
    case ChangeOutcome::ChangedNoFirewall: return "changedNoFirewall";
    }
    return "";
}

int ExitFor(ChangeOutcome o)
{
    switch (o) {
    case ChangeOutcome::OutOfRange: return kUsage;
    case ChangeOutcome::Pending:
    case ChangeOutcome::Busy:
    case ChangeOutcome::InUse:
    case ChangeOutcome::Taken:
    case ChangeOutcome::Reserved: return kInUse;
    case ChangeOutcome::Unreachable: return kLockoutRisk;
    case ChangeOutcome::NotGuarded:
    case ChangeOutcome::NotArmed: return kRestartFailed;
    case ChangeOutcome::Cancelled:
    case ChangeOutcome::Unavailable:
    case ChangeOutcome::WriteFailed: return kWriteFailed;
    case ChangeOutcome::Changed: return kDone;
    case ChangeOutcome::ChangedNoFirewall: return kFirewallFailed;
    }
    return kWriteFailed;
}

// true, false, or null where something listens and the system cannot say
// whether it is the listener.
void ListeningJson(CJsonWriter& r, const CApplyResult& seen)
{
    if (seen.inEffect && !seen.ownerKnown) r.Null("listening");
    else r.Bool("listening", seen.inEffect);
}

// After a restart of the listener for port: in effect, or what was seen.
bool TellRestarted(const CApplyResult& seen, int port, CConsoleFront& front)
{
    if (seen.inEffect && seen.ownerKnown) {
        front.Say(Formatted(ctl_msg::kRestarted, port), false);
        return true;
    }
    // Said as it is: the guard goes on as for the listener, and puts the
    // change back unless it is confirmed.
    if (seen.inEffect) {
        front.Say(Formatted(ctl_msg::kRestartedSomethingListens, port), false);
        return true;
    }
    front.Say(Formatted(ctl_msg::kRestartedNotListening, port, static_cast<const char*>(DescribeListenerSeen(seen))),
              true);
    return false;
}
} // namespace

int Set(const Options& o, CConsoleStream& out, CConsoleStream& err, CConsoleFront& front)
{
    int port = 0;
    if (!ParseDecimalInt(o.port, &port)) return InvalidPort(o, out, front, port_msg::kNotAnInteger);

    const CPortKeys keys = DecipheredPortKeys();
    const bool guarded = !o.noGuard;
    // The guard is armed for the listener's next start before the write;
    // a restart that follows applies it at once.
    const int nextStart = o.revertAfter ? o.revertAfter : kDefaultNextStartSeconds;
    const int applied = o.revertAfter ? o.revertAfter : kDefaultRevertSeconds;
    const DWORD timeoutMs = static_cast<DWORD>(o.timeoutSeconds) * 1000;
    CChangeFlow flow(front, keys, guarded, nextStart, timeoutMs);
    int current = 0;
    const bool read = flow.ReadPort(&current);
    if (!read) current = 0; // as the dialog: nothing read, nothing in use
    if (o.restart) front.RestartFollows();
    if (o.force) front.Force();
    const ChangeOutcome outcome = flow.Change(port, current);
    int code = ExitFor(outcome);
    const bool changed = Changed(outcome);

    CString restart("null"), pendingJson("null");
    bool reverted = false;
    // Refused for a change that waits: the listener's previous port is the one it has.
    int waitingPrevious = -1;
    if (!changed && o.restart && (outcome == ChangeOutcome::NotGuarded || outcome == ChangeOutcome::NotArmed)) {
        CJsonWriter r;
        r.Text("result", "notArmed").Text("detail", DescribeArmFailure(flow.WhyNot()));
        restart = r.Finish();
    } else if (changed && !flow.Armed()) {
        // Without a guard as asked; or the listener is on the new port already, with nothing to guard.
        if (o.noGuard) err.Line(Formatted(ctl_msg::kNoGuard, current));
        if (o.restart) {
            CJsonWriter r;
            if (outcome == ChangeOutcome::ChangedNoFirewall) {
                front.Say(ctl_msg::kRestartSkipped, true);
                r.Text("result", "skipped");
            } else {
                err.Line(ctl_msg::kRestartWarning);
                CApplyResult seen;
                seen.restart = RestartService("TermService", timeoutMs);
                if (seen.restart.step == RestartStep::Done) {
                    // The listener has left the old port: its rules have served.
                    SettleOldOpenings();
                    SeeListener(port, seen);
                    if (!TellRestarted(seen, port, front)) code = kNotListening;
                    r.Text("result", "restarted");
                    ListeningJson(r, seen);
                } else {
                    CString why = DescribeRestartFailure(seen.restart, o.timeoutSeconds);
                    front.Say(Formatted(ctl_msg::kRestartFailed, static_cast<const char*>(why)), true);
                    r.Text("result", "failed").Text("detail", why);
                    code = kRestartFailed;
                }
            }
            restart = r.Finish();
        }
    } else if (outcome == ChangeOutcome::Pending) {
        // Refused for the change that waits: that one, as status has it.
        CPendingChange waiting;
        if (ReadPendingChange(&waiting)) {
            pendingJson = PendingJson(waiting, false);
            waitingPrevious = waiting.previousPort;
        }
    } else if (changed) {
        CPendingChange waiting;
        if (!ReadPendingChange(&waiting)) {
            waiting.port = port;
            waiting.previousPort = flow.WayBack();
        }
        CJsonWriter r;
        if (!o.restart || !flow.CanApplyNow() || outcome == ChangeOutcome::ChangedNoFirewall) {
            if (o.restart) {
                // Where the firewall could not be opened, a restart would cut the admin off.
                if (outcome == ChangeOutcome::ChangedNoFirewall) front.Say(ctl_msg::kRestartSkipped, true);
                r.Text("result", "skipped");
                restart = r.Finish();
            }
            front.Say(Formatted(ctl_msg::kArmedForNextStart, port, nextStart, flow.WayBack()), false);
            front.Say(DescribeOldPortReservation(waiting), false);
            pendingJson = PendingJson(waiting, false);
        } else {
            err.Line(ctl_msg::kRestartWarning);
            const CApplyResult now = flow.ApplyNow(applied);
            switch (now.kind) {
            case CApplyResult::Applied:
                if (!TellRestarted(now, port, front)) code = kNotListening;
                front.Say(Formatted(ctl_msg::kArmed, static_cast<const char*>(FormatUtc(now.pending.deadline)),
                                    now.pending.previousPort),
                          false);
                front.Say(DescribeOldPortReservation(now.pending), false);
                r.Text("result", "restarted");
                ListeningJson(r, now);
                pendingJson = PendingJson(now.pending, false);
                break;
            case CApplyResult::Gone:
                front.Say(Formatted(ctl_msg::kApplyGone, port), true);
                r.Text("result", "notApplied");
                code = kRestartFailed;
                break;
            case CApplyResult::Busy:
            case CApplyResult::Failed:
                // Still armed for the next start, as it was.
                front.Say(Formatted(ctl_msg::kApplyFailed, port, now.error), true);
                r.Text("result", "notApplied");
                pendingJson = PendingJson(waiting, false);
                code = kRestartFailed;
                break;
            case CApplyResult::RestartFailed: {
                const CString why = DescribeRestartFailure(now.restart, o.timeoutSeconds);
                const CRevertResult& back = now.back;
                reverted = back.kind == CRevertResult::Reverted || back.kind == CRevertResult::RestartFailed;
                if (reverted) front.Say(Formatted(ctl_msg::kRestartFailedReverted, static_cast<const char*>(why), current), true);
                else front.Say(Formatted(ctl_msg::kRestartFailedNotReverted, static_cast<const char*>(why), back.error), true);
                if (back.kind == CRevertResult::RestartFailed)
                    front.Say(Formatted(ctl_msg::kRevertRestartFailed,
                                        static_cast<const char*>(DescribeRestartFailure(back.restart, o.timeoutSeconds))),
                              true);
                r.Text("result", "failed").Text("detail", why);
                code = kRestartFailed;
                break;
            }
            }
            restart = r.Finish();
        }
    }

    // How the client reaches the new port.
    const CString host = MachineName();
    if (changed && !reverted && !o.json) out.Line(Formatted(lockout_msg::kClientHint, static_cast<const char*>(host), port));

    if (o.json) {
        CJsonWriter j;
        j.Text("command", "set").Number("port", port);
        if (waitingPrevious >= 0) j.Number("previousPort", waitingPrevious);
        else if (read) j.Number("previousPort", current);
        else j.Null("previousPort");
        const bool stays = changed && !reverted;
        j.Text("outcome", !stays ? "notChanged" : flow.Unguarded(outcome) ? "changedUnguarded" : "changed")
            .Text("reason", ReasonJson(outcome))
            .Bool("changed", stays)
            .Bool("firewallEntryAdded", outcome == ChangeOutcome::Changed)
            .Raw("restart", restart);
        if (guarded) j.Raw("pending", pendingJson).Bool("reverted", reverted);
        if (stays) j.Text("connect", Formatted("mstsc /v:%s:%d", static_cast<const char*>(host), port));
        else j.Null("connect");
        j
            .Raw("messages", front.MessagesJson())
            .Number("exitCode", code);
        out.Line(j.Finish());
    }
    return code;
}
