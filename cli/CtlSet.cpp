// tavikctl set: the dialog's change, and applying it at once under the guard.
#include "CtlCommon.h"

#include "CtlTexts.h"
#include "IntParse.h"
#include "LockoutCheck.h"
#include "LockoutTexts.h"
#include "ServiceRestart.h"

namespace {
const char* OutcomeJson(ChangeOutcome o)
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
    case ChangeOutcome::Changed: return "changed";
    case ChangeOutcome::ChangedNoFirewall: return "changedNoFirewall";
    }
    return "";
}

// The guard could not be armed: what the change replaced is back, or why
// not. Returns why it could not be armed.
CString TellNotArmed(const CApplyResult& result, CConsoleFront& front, int port, int previousPort)
{
    const CString why = DescribeArmFailure(result.arm);
    if (result.restoreError == ERROR_SUCCESS)
        front.Say(Formatted(ctl_msg::kArmFailed, static_cast<const char*>(why), previousPort), true);
    else
        front.Say(Formatted(ctl_msg::kArmFailedNotRestored, static_cast<const char*>(why), result.restoreError, port), true);
    return why;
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
    case ChangeOutcome::Cancelled:
    case ChangeOutcome::Unavailable:
    case ChangeOutcome::WriteFailed: return kWriteFailed;
    case ChangeOutcome::Changed: return kDone;
    case ChangeOutcome::ChangedNoFirewall: return kFirewallFailed;
    }
    return kWriteFailed;
}
} // namespace

int Set(const Options& o, CConsoleStream& out, CConsoleStream& err, CConsoleFront& front)
{
    int port = 0;
    if (!ParseDecimalInt(o.port, &port)) return InvalidPort(o, out, front, port_msg::kNotAnInteger);

    const CPortKeys keys = DecipheredPortKeys();
    CGuardGate gate;
    CPortChange change(front, keys, &gate);
    int current = 0;
    const bool read = change.ReadPort(&current);
    if (!read) current = 0; // as the dialog: nothing read, nothing in use
    // With a guard, what the change replaces is recorded just before it is
    // written. Without a restart, the guard waits for the listener's next start.
    const bool guarded = !o.noGuard;
    const int revertAfter = o.revertAfter ? o.revertAfter : o.restart ? kDefaultRevertSeconds : kDefaultNextStartSeconds;
    CGuardSnapshot snapshot;
    if (guarded) front.TakeSnapshot(&snapshot, &keys, current, o.restart);
    if (o.restart) front.RestartFollows();
    if (o.force) front.Force();
    const ChangeOutcome outcome = change.Change(port, current);
    int code = ExitFor(outcome);
    bool changed = Changed(outcome);

    CString restart("null"), pendingJson("null");
    bool reverted = false;
    if (front.NoWayBack()) {
        CJsonWriter r;
        r.Text("result", "notArmed").Text("detail", DescribeArmFailure({front.WhyNot(), 0}));
        restart = r.Finish();
        code = kRestartFailed;
    } else if (o.restart && changed) {
        CJsonWriter r;
        const DWORD timeoutMs = o.timeoutSeconds * 1000;
        if (outcome == ChangeOutcome::ChangedNoFirewall) {
            front.Say(ctl_msg::kRestartSkipped, true);
            r.Text("result", "skipped");
        } else if (!guarded) {
            err.Line(Formatted(ctl_msg::kNoGuard, current));
            err.Line(ctl_msg::kRestartWarning);
            CRestartResult result = RestartService("TermService", timeoutMs);
            if (result.step == RestartStep::Done) {
                // The listener has left the old port: its rules have served.
                SettleOldOpenings();
                front.Say(Formatted(ctl_msg::kRestarted, port), false);
                r.Text("result", "restarted");
            } else {
                CString why = DescribeRestartFailure(result, o.timeoutSeconds);
                front.Say(Formatted(ctl_msg::kRestartFailed, static_cast<const char*>(why)), true);
                r.Text("result", "failed").Text("detail", why);
                code = kRestartFailed;
            }
        } else {
            err.Line(ctl_msg::kRestartWarning);
            const CApplyResult applied = ApplyUnderGuard(snapshot, revertAfter, timeoutMs);
            switch (applied.kind) {
            case CApplyResult::Applied:
                front.Say(Formatted(ctl_msg::kRestarted, port), false);
                front.Say(Formatted(ctl_msg::kArmed, static_cast<const char*>(FormatUtc(applied.pending.deadline)),
                                    applied.pending.previousPort),
                          false);
                r.Text("result", "restarted");
                pendingJson = PendingJson(applied.pending, false);
                break;
            case CApplyResult::NotArmed: {
                // Nothing was restarted: what the change replaced is back, or it says why not.
                const CString why = TellNotArmed(applied, front, port, current);
                changed = applied.restoreError != ERROR_SUCCESS;
                r.Text("result", "notArmed").Text("detail", why).Bool("restored", !changed);
                code = kRestartFailed;
                break;
            }
            case CApplyResult::RestartFailed: {
                const CString why = DescribeRestartFailure(applied.restart, o.timeoutSeconds);
                const CRevertResult& back = applied.back;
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
        }
        restart = r.Finish();
    }

    if (!o.restart && changed) {
        if (!guarded) {
            err.Line(Formatted(ctl_msg::kNoGuard, current));
        } else if (!snapshot.Guardable() || !snapshot.ListenerRan()) {
            // Nothing listens on a port to go back to: the change stays, as without a guard.
            const ArmStep why = snapshot.ListenerRan() ? front.WhyNot() : ArmStep::NotListening;
            err.Line(Formatted(ctl_msg::kNotGuardedLater, static_cast<const char*>(DescribeArmFailure({why, 0}))));
        } else {
            const CApplyResult armed = ArmForNextStart(snapshot, revertAfter, o.timeoutSeconds * 1000);
            if (armed.kind == CApplyResult::Applied) {
                front.Say(Formatted(ctl_msg::kArmedForNextStart, port, revertAfter, armed.pending.previousPort), false);
                pendingJson = PendingJson(armed.pending, false);
            } else {
                (void)TellNotArmed(armed, front, port, current);
                changed = armed.restoreError != ERROR_SUCCESS;
                code = kRestartFailed;
            }
        }
    }

    // How the client reaches the new port.
    const CString host = MachineName();
    if (changed && !o.json) out.Line(Formatted(lockout_msg::kClientHint, static_cast<const char*>(host), port));

    if (o.json) {
        CJsonWriter j;
        j.Text("command", "set").Number("port", port);
        if (read) j.Number("previousPort", current);
        else j.Null("previousPort");
        j.Text("outcome", OutcomeJson(outcome))
            .Bool("changed", changed)
            .Bool("firewallEntryAdded", outcome == ChangeOutcome::Changed)
            .Raw("restart", restart);
        if (guarded) j.Raw("pending", pendingJson).Bool("reverted", reverted);
        if (changed) j.Text("connect", Formatted("mstsc /v:%s:%d", static_cast<const char*>(host), port));
        else j.Null("connect");
        j
            .Raw("messages", front.MessagesJson())
            .Number("exitCode", code);
        out.Line(j.Finish());
    }
    return code;
}
