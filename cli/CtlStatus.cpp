// tavikctl status: the machine as Tavik sees it, as text or as JSON.
#include "CtlCommon.h"

#include "CtlTexts.h"
#include "MachineStatus.h"
#include "GuardRecords.h"
#include "OldOpenings.h"
#include "OldPortReservation.h"
#include "PendingChange.h"
#include "PortProbe.h"

namespace {
// A legacy entry, "port:protocol:scope:state:name", up to its state.
CString WithoutName(const CString& entry)
{
    int colons = 0;
    for (int i = 0; i < entry.GetLength(); ++i)
        if (entry[i] == ':' && ++colons == 4) return CString(entry, i);
    return entry;
}

const char* StateText(PortState s)
{
    switch (s) {
    case PortState::Free: return ctl_msg::kStateFree;
    case PortState::Listener: return ctl_msg::kStateListener;
    case PortState::InUse: return ctl_msg::kStateInUse;
    case PortState::Reserved: return ctl_msg::kStateReserved;
    case PortState::Unknown: break;
    }
    return ctl_msg::kStateUnknown;
}

const char* StateJson(PortState s)
{
    switch (s) {
    case PortState::Free: return "free";
    case PortState::Listener: return "listener";
    case PortState::InUse: return "inUse";
    case PortState::Reserved: return "reserved";
    case PortState::Unknown: break;
    }
    return "unknown";
}

// A registry value type by its name.
CString TypeName(DWORD type)
{
    static const char* const kNames[] = {"REG_NONE", "REG_SZ", "REG_EXPAND_SZ", "REG_BINARY", "REG_DWORD",
                                         "REG_DWORD_BIG_ENDIAN", "REG_LINK", "REG_MULTI_SZ", "REG_RESOURCE_LIST",
                                         "REG_FULL_RESOURCE_DESCRIPTOR", "REG_RESOURCE_REQUIREMENTS_LIST",
                                         "REG_QWORD"};
    if (type < sizeof kNames / sizeof kNames[0]) return kNames[type];
    return Formatted("%lu", type);
}

const char* OutcomeName(GuardOutcome o)
{
    switch (o) {
    case GuardOutcome::Confirmed: return "confirmed";
    case GuardOutcome::RevertedNoConfirmation: return "revertedNoConfirmation";
    case GuardOutcome::RevertedOnRequest: return "revertedOnRequest";
    case GuardOutcome::RevertedRestartFailed: return "revertedRestartFailed";
    case GuardOutcome::RevertBlocked: return "revertBlocked";
    case GuardOutcome::ConfirmedByConnection: return "confirmedByConnection";
    case GuardOutcome::None: break;
    }
    return "none";
}

const char* OutcomeText(GuardOutcome o)
{
    switch (o) {
    case GuardOutcome::Confirmed: return ctl_msg::kOutcomeConfirmed;
    case GuardOutcome::RevertedNoConfirmation: return ctl_msg::kOutcomeNoConfirmation;
    case GuardOutcome::RevertedOnRequest: return ctl_msg::kOutcomeOnRequest;
    case GuardOutcome::RevertedRestartFailed: return ctl_msg::kOutcomeRestartFailed;
    case GuardOutcome::RevertBlocked: return ctl_msg::kOutcomeBlocked;
    case GuardOutcome::ConfirmedByConnection: return ctl_msg::kOutcomeByConnection;
    case GuardOutcome::None: break;
    }
    return "";
}

CString ListenerJson(const CListenerStatus& l)
{
    CJsonWriter j;
    j.Text("key", l.key);
    if (l.read) j.Number("port", l.port).Null("error");
    else j.Null("port").Text("error", l.failure->text);
    if (l.found) j.Text("type", TypeName(l.type)).Number("size", static_cast<int>(l.size));
    else j.Null("type").Null("size");
    return j.Finish();
}

CString StatusJson(const CMachineStatus& s, int code)
{
    const int port = s.Port();
    CJsonWriter entryJson;
    entryJson.Text("name", Formatted("%d:TCP", port)).Text("data", s.entry);
    CJsonWriter bound;
    bound.Text("tcp", StateJson(s.tcp)).Text("udp", StateJson(s.udp));
    CJsonWriter j;
    j.Text("command", "status")
        .Raw("listeners", "[" + ListenerJson(s.listeners[0]) + "," + ListenerJson(s.listeners[1]) + "]")
;
    // A key that cannot be read leaves it unknown.
    if (s.agreeKnown) j.Bool("agree", s.agree);
    else j.Null("agree");
    if (s.Read()) j.Number("port", port);
    else j.Null("port");
    if (s.listed) j.Raw("firewallEntry", entryJson.Finish());
    else j.Null("firewallEntry");
    if (!s.Read() || s.rules.result == RulesResult::NoFirewall) {
        j.Null("tavikRules");
    } else {
        CJsonWriter rulesJson;
        if (s.rules.result == RulesResult::Done) rulesJson.Bool("tcp", s.tcpRule).Bool("udp", s.udpRule).Null("error");
        else rulesJson.Null("tcp").Null("udp").Text("error", Formatted("0x%08lX", s.rules.error));
        j.Raw("tavikRules", rulesJson.Finish());
    }
    if (s.Read()) j.Raw("bound", bound.Finish());
    else j.Null("bound");
    if (s.isPending) j.Raw("pending", PendingJson(s.pending, true));
    else j.Null("pending");
    if (const int waiting = WaitingOpeningsPort()) {
        CJsonWriter w;
        w.Number("port", waiting);
        j.Raw("openingsWaitingForListener", w.Finish());
    } else {
        j.Null("openingsWaitingForListener");
    }
    if (s.hasLast) {
        const CGuardRecord& last = s.last;
        CJsonWriter l;
        l.Text("outcome", OutcomeName(last.outcome)).Text("time", FormatUtc(last.time)).Number("port", last.port)
            .Number("previousPort", last.previousPort);
        if (last.detail.IsEmpty()) l.Null("detail");
        else l.Text("detail", last.detail);
        if (last.openingsError) l.Number("openingsError", static_cast<int>(last.openingsError));
        else l.Null("openingsError");
        if (last.remote.IsEmpty()) l.Null("remote");
        else l.Text("remote", last.remote);
        if (last.user.IsEmpty()) l.Null("user");
        else l.Text("user", last.user);
        if (last.ended.IsEmpty()) l.Null("ended");
        else l.Text("ended", last.ended);
        j.Raw("lastOutcome", l.Finish());
    } else {
        j.Null("lastOutcome");
    }
    j.Number("exitCode", code);
    return j.Finish();
}

void PrintStatus(const CMachineStatus& s, CConsoleStream& out)
{
    for (const CListenerStatus& l : s.listeners) {
        CString shown = l.read ? Formatted("%d", l.port) : CString(l.failure->text);
        if (!l.read && l.found) shown += Formatted(ctl_msg::kStatusNotAPort, static_cast<const char*>(TypeName(l.type)), l.size);
        out.Line(Formatted(ctl_msg::kStatusListener, static_cast<const char*>(l.key), static_cast<const char*>(shown)));
    }
    out.Line(Formatted(ctl_msg::kStatusAgree,
                       (!s.agreeKnown ? ctl_msg::kUnknown : s.agree ? ctl_msg::kYes : ctl_msg::kNo).Get()));
    if (s.Read()) {
        const int port = s.Port();
        // The entry's name is what its writer called it, not a message of
        // ours: where the output cannot show it, the entry goes without it
        // (--json has it exact).
        CString entry = s.listed ? s.entry : CString(ctl_msg::kNone.Get());
        if (s.listed && !out.Holds(entry)) entry = WithoutName(entry);
        out.Line(Formatted(ctl_msg::kStatusEntry, static_cast<const char*>(Formatted("%d:TCP", port)),
                           static_cast<const char*>(entry)));
        switch (s.rules.result) {
        case RulesResult::NoFirewall: out.Line(ctl_msg::kStatusNoRules); break;
        case RulesResult::Done:
            out.Line(Formatted(ctl_msg::kStatusRules, (s.tcpRule ? ctl_msg::kPresent : ctl_msg::kNone).Get(),
                               (s.udpRule ? ctl_msg::kPresent : ctl_msg::kNone).Get()));
            break;
        case RulesResult::Failed: out.Line(Formatted(ctl_msg::kStatusRulesFailed, s.rules.error)); break;
        }
        out.Line(Formatted(ctl_msg::kStatusBound, port, StateText(s.tcp), StateText(s.udp)));
    }
    const CPendingChange& pending = s.pending;
    if (s.isPending && pending.restarting)
        out.Line(Formatted(ctl_msg::kStatusRestarting, pending.previousPort, static_cast<const char*>(pending.detail)));
    // Also while the guard tries again: until the old port is free.
    else if (s.isPending && !pending.heldUp.IsEmpty())
        out.Line(Formatted(ctl_msg::kStatusHeldUp, pending.previousPort, static_cast<const char*>(pending.heldUp)));
    else if (s.isPending && pending.reverting) out.Line(Formatted(ctl_msg::kStatusReverting, pending.previousPort));
    else if (s.isPending && pending.waitingForRestart && !pending.counting)
        out.Line(Formatted(ctl_msg::kStatusWaitingForStart, pending.port, pending.previousPort,
                           static_cast<int>(pending.windowMs / 1000), pending.previousPort));
    else if (s.isPending && pending.waitingForRestart)
        out.Line(Formatted(ctl_msg::kStatusWaitingAfterBoot, pending.port, static_cast<const char*>(FormatUtc(pending.deadline)),
                           SecondsLeft(pending), pending.previousPort));
    else if (s.isPending)
        out.Line(Formatted(ctl_msg::kStatusPending, pending.port, pending.previousPort,
                           static_cast<const char*>(FormatUtc(pending.deadline)), SecondsLeft(pending),
                           pending.previousPort));
    // What confirms a change that waits for its start or its confirmation.
    if (s.isPending && !pending.restarting && pending.heldUp.IsEmpty() && !pending.reverting)
        out.Line(ctl_msg::kStatusConfirms);
    // Reserved by the filtering platform, or held by the guard alone.
    if (s.isPending) out.Line(DescribeOldPortReservation(pending));
    // Who the guard ended because it had taken the old port, a line each.
    if (s.isPending && !pending.ended.IsEmpty()) out.Line(pending.ended);
    if (s.isPending && !pending.unproven.IsEmpty())
        out.Line(Formatted(ctl_msg::kStatusUnproven, static_cast<const char*>(pending.unproven)));
    if (const int waiting = WaitingOpeningsPort()) out.Line(Formatted(ctl_msg::kStatusOldOpenings, waiting));
    if (s.hasLast) {
        const CGuardRecord& last = s.last;
        const bool kept = last.outcome == GuardOutcome::Confirmed || last.outcome == GuardOutcome::RevertBlocked ||
                          last.outcome == GuardOutcome::ConfirmedByConnection;
        CString what = last.outcome == GuardOutcome::ConfirmedByConnection
                           ? Formatted(OutcomeText(last.outcome), static_cast<const char*>(last.user),
                                       static_cast<const char*>(last.remote), last.port)
                           : Formatted(OutcomeText(last.outcome), kept ? last.port : last.previousPort);
        if (!last.detail.IsEmpty())
            what += Formatted(last.outcome == GuardOutcome::RevertBlocked ? ctl_msg::kOutcomeWhy : ctl_msg::kOutcomeDetail,
                              static_cast<const char*>(last.detail));
        if (last.openingsError) what += Formatted(ctl_msg::kOutcomeOpenings, last.port, last.openingsError);
        out.Line(Formatted(ctl_msg::kStatusLast, static_cast<const char*>(what), static_cast<const char*>(FormatUtc(last.time))));
        if (!last.ended.IsEmpty()) out.Line(last.ended);
    }
}
} // namespace

int Status(const Options& o, CConsoleStream& out)
{
    const CMachineStatus s = ReadMachineStatus();
    const int code = s.listeners[0].read && s.listeners[1].read ? kDone : kWriteFailed;
    if (o.json) out.Line(StatusJson(s, code));
    else PrintStatus(s, out);
    return code;
}
