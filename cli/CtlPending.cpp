// tavikctl confirm and revert: the two ends of a pending change.
#include "CtlCommon.h"

#include "CtlTexts.h"
#include "GuardConfirm.h"
#include "GuardRecords.h"
#include "GuardRevert.h"
#include "PendingChange.h"

int ConfirmCommand(const Options& o, CConsoleStream& out, CConsoleFront& front)
{
    CPendingChange p;
    // The change read here is the one named in what is said: only it is confirmed.
    const bool had = ReadPendingChange(&p);
    CPendingChange now;
    switch (had ? ConfirmPendingChange(p.port, p.previousPort, &now) : ConfirmResult::NothingPending) {
    case ConfirmResult::NothingPending:
        front.Say(ctl_msg::kNothingPending, true);
        return Finish(o, out, front, "nothingPending", false, p, kInUse);
    case ConfirmResult::Busy:
        front.Say(port_msg::kBusy.text, true);
        return Finish(o, out, front, "busy", had, p, kInUse);
    case ConfirmResult::OtherChange:
        front.Say(Formatted(port_msg::kOtherChange.text, p.port, p.previousPort, now.port, now.previousPort), true);
        return Finish(o, out, front, "otherChange", true, now, kInUse);
    case ConfirmResult::NotElevated:
        front.Say(ctl_msg::kNotElevated, true);
        return Finish(o, out, front, "notElevated", had, p, kNotElevated);
    case ConfirmResult::Reverting:
        front.Say(Formatted(ctl_msg::kReverting, p.previousPort), true);
        return Finish(o, out, front, "reverting", had, p, kInUse);
    case ConfirmResult::KeysChanged:
        front.Say(Formatted(port_msg::kKeysChanged.text, p.port, p.previousPort), true);
        return Finish(o, out, front, "keysChanged", had, p, kInUse);
    case ConfirmResult::NotListening:
        // Nothing confirmed: the guard goes on waiting for the listener's
        // start, or for its deadline.
        if (p.waitingForRestart && !p.counting) front.Say(Formatted(port_msg::kNotStartedYet.text, p.port), true);
        else
            front.Say(Formatted(ctl_msg::kNotListening, p.port, static_cast<const char*>(FormatUtc(p.deadline)),
                                p.previousPort),
                      true);
        return Finish(o, out, front, "notListening", had, p, kNotListening);
    case ConfirmResult::Confirmed: break;
    }
    front.Say(Formatted(port_msg::kKept.text, p.port), false);
    return Finish(o, out, front, "confirmed", had, p, kDone);
}

int RevertCommand(const Options& o, CConsoleStream& out, CConsoleFront& front)
{
    CPendingChange p;
    const bool had = ReadPendingChange(&p);
    CRevertResult r = RevertPendingChange(GuardOutcome::RevertedOnRequest);
    switch (r.kind) {
    case CRevertResult::NothingPending:
        front.Say(ctl_msg::kNothingPending, true);
        return Finish(o, out, front, "nothingPending", false, p, kInUse);
    case CRevertResult::Locked:
        front.Say(port_msg::kBusy.text, true);
        return Finish(o, out, front, "busy", had, p, kInUse);
    case CRevertResult::NotElevated:
        front.Say(ctl_msg::kNotElevated, true);
        return Finish(o, out, front, "notElevated", had, p, kNotElevated);
    case CRevertResult::Busy:
        front.Say(Formatted(ctl_msg::kReverting, p.previousPort), true);
        return Finish(o, out, front, "reverting", had, p, kInUse);
    case CRevertResult::RestoreFailed:
        front.Say(Formatted(port_msg::kRevertFailed.text, static_cast<int>(r.error)), true);
        return Finish(o, out, front, "restoreFailed", had, p, kWriteFailed);
    case CRevertResult::RestartFailed: {
        CString why = DescribeRestartFailure(r.restart, r.restartTimeoutMs / 1000);
        front.Say(Formatted(port_msg::kRevertedRestartFailed.text, r.port, static_cast<const char*>(why), r.newPort), true);
        return Finish(o, out, front, "restartFailed", had, p, kRestartFailed);
    }
    case CRevertResult::Blocked:
        front.Say(Formatted(r.retrying ? ctl_msg::kRevertHeldUp : ctl_msg::kRevertBlocked, r.port,
                            static_cast<const char*>(r.detail), r.newPort),
                  true);
        return Finish(o, out, front, "revertBlocked", had, p, kInUse);
    case CRevertResult::Reverted: break;
    }
    front.Say(Formatted(r.restarted ? port_msg::kReverted.text : port_msg::kRevertedNoRestart.text, r.port), false);
    return Finish(o, out, front, "reverted", had, p, kDone);
}
