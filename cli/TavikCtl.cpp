// tavikctl: the port change of Tavik's dialog for scripts and remote
// execution, on the same core and with the same texts.
#include <windows.h>

#include <cstring>

#include "Console.h"
#include "FirewallRules.h"
#include "CtlTexts.h"
#include "Guard.h"
#include "IntParse.h"
#include "Json.h"
#include "PortChange.h"
#include "PortProbe.h"
#include "PortRecords.h"
#include "ServiceRestart.h"
#include "WinApp.h"
#include "resource.h"

namespace {
enum Exit : int {
    kDone = 0,
    kUsage = 2,
    kInUse = 3,
    kWriteFailed = 4,
    kFirewallFailed = 5,
    kRestartFailed = 6,
    kNotElevated = 7,
    kNotListening = 8,
};

CString Formatted(const char* format, ...)
{
    CString text;
    va_list args;
    va_start(args, format);
    text.FormatV(format, args);
    va_end(args);
    return text;
}

// The console front: messages go to standard output (errors to standard
// error) as they come, or are collected for the JSON object. The change is
// never asked about.
class CConsoleFront : public CPortFront {
public:
    CConsoleFront(CConsoleStream& out, CConsoleStream& err, bool json) : m_out(out), m_err(err), m_json(json) {}

    void Show(const char* text, const CPortMessage& message) override { Say(text, message.style & MB_ICONERROR); }
    void PendingRefused(int port) override { Say(Formatted(ctl_msg::kPending, port), true); }
    // Nothing is asked; with a snapshot to take, it is taken now, just
    // before the write, and a change whose state cannot be recorded is not made.
    bool Confirm(int port) override
    {
        if (!m_snapshot) return true;
        LONG status = m_snapshot->Take(*m_keys, m_currentPort, port);
        if (status != ERROR_SUCCESS) Say(Formatted(ctl_msg::kSnapshotFailed, status), true);
        return status == ERROR_SUCCESS;
    }
    void TakeSnapshot(CGuardSnapshot* snapshot, const CPortKeys* keys, int currentPort)
    {
        m_snapshot = snapshot;
        m_keys = keys;
        m_currentPort = currentPort;
    }

    void Say(const CString& text, bool error)
    {
        if (m_json) {
            m_messages += m_messages.IsEmpty() ? "[" : ",";
            m_messages += CJsonWriter::Quote(text);
        } else {
            (error ? m_err : m_out).Line(text);
        }
    }
    CString MessagesJson() const { return m_messages.IsEmpty() ? CString("[]") : m_messages + "]"; }

private:
    CConsoleStream& m_out;
    CConsoleStream& m_err;
    bool m_json;
    CString m_messages;
    CGuardSnapshot* m_snapshot = nullptr;
    const CPortKeys* m_keys = nullptr;
    int m_currentPort = 0;
};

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

const char* OutcomeJson(ChangeOutcome o)
{
    switch (o) {
    case ChangeOutcome::Pending: return "pending";
    case ChangeOutcome::OutOfRange: return "outOfRange";
    case ChangeOutcome::InUse: return "inUse";
    case ChangeOutcome::Taken: return "taken";
    case ChangeOutcome::Reserved: return "reserved";
    case ChangeOutcome::Cancelled: return "cancelled";
    case ChangeOutcome::WriteFailed: return "writeFailed";
    case ChangeOutcome::Unavailable: return "unavailable";
    case ChangeOutcome::Changed: return "changed";
    case ChangeOutcome::ChangedNoFirewall: return "changedNoFirewall";
    }
    return "";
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

int ExitFor(ChangeOutcome o)
{
    switch (o) {
    case ChangeOutcome::OutOfRange: return kUsage;
    case ChangeOutcome::Pending:
    case ChangeOutcome::InUse:
    case ChangeOutcome::Taken:
    case ChangeOutcome::Reserved: return kInUse;
    case ChangeOutcome::Cancelled:
    case ChangeOutcome::Unavailable:
    case ChangeOutcome::WriteFailed: return kWriteFailed;
    case ChangeOutcome::Changed: return kDone;
    case ChangeOutcome::ChangedNoFirewall: return kFirewallFailed;
    }
    return kWriteFailed;
}

CString PendingJson(const CPendingChange& p, bool full)
{
    CJsonWriter j;
    j.Number("port", p.port).Number("previousPort", p.previousPort).Text("deadline", FormatUtc(p.deadline));
    if (full) j.Number("secondsLeft", SecondsLeft(p)).Bool("reverting", p.reverting);
    return j.Finish();
}

const char* OutcomeName(GuardOutcome o)
{
    switch (o) {
    case GuardOutcome::Confirmed: return "confirmed";
    case GuardOutcome::RevertedNoConfirmation: return "revertedNoConfirmation";
    case GuardOutcome::RevertedOnRequest: return "revertedOnRequest";
    case GuardOutcome::RevertedRestartFailed: return "revertedRestartFailed";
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
    case GuardOutcome::None: break;
    }
    return "";
}

// Whether this process may change the machine: an elevated token. Where the
// system has no such notion (before Vista) the writes themselves decide.
bool Elevated()
{
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return true;
    TOKEN_ELEVATION elevation{};
    DWORD size = 0;
    const BOOL known = ::GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &size);
    ::CloseHandle(token);
    return !known || elevation.TokenIsElevated != 0;
}

struct Options {
    bool json = false;
    bool restart = false;
    DWORD timeoutSeconds = 60;
    bool timeoutGiven = false;
    int revertAfter = 0; // seconds; 0: no guard
    const char* command = nullptr;
    const char* port = nullptr;
    bool help = false;
    bool bad = false;
};

Options Parse(int argc, char** argv)
{
    Options o;
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        if (!std::strcmp(a, "--json")) o.json = true;
        else if (!std::strcmp(a, "--restart-service")) o.restart = true;
        else if (!std::strcmp(a, "--help") || !std::strcmp(a, "-h") || !std::strcmp(a, "/?")) o.help = true;
        else if (!std::strcmp(a, "--timeout") && i + 1 < argc) {
            int seconds = 0;
            if (!ParseDecimalInt(argv[++i], &seconds) || seconds < 1 || seconds > 3600) o.bad = true;
            else o.timeoutSeconds = static_cast<DWORD>(seconds);
            o.timeoutGiven = true;
        } else if (!std::strcmp(a, "--revert-after") && i + 1 < argc) {
            if (!ParseDecimalInt(argv[++i], &o.revertAfter) || o.revertAfter < kMinRevertSeconds ||
                o.revertAfter > kMaxRevertSeconds)
                o.bad = true;
        } else if (a[0] == '-' && a[1] == '-') o.bad = true;
        else if (!o.command) o.command = a;
        else if (!o.port) o.port = a;
        else o.bad = true;
    }
    if (!o.help && !o.bad) {
        const bool extras = o.port || o.restart || o.timeoutGiven || o.revertAfter;
        if (!o.command) o.bad = true;
        else if (!std::strcmp(o.command, "status") || !std::strcmp(o.command, "confirm")) o.bad = extras;
        else if (!std::strcmp(o.command, "revert")) o.bad = o.port || o.restart || o.revertAfter;
        // A time limit and a guard only for a restart.
        else if (!std::strcmp(o.command, "set")) o.bad = !o.port || ((o.timeoutGiven || o.revertAfter) && !o.restart);
        else o.bad = true;
    }
    return o;
}

int Status(const Options& o, CConsoleStream& out)
{
    const CPortKeys keys = DecipheredPortKeys();
    const CString* paths[2] = {&keys.listener, &keys.listener2};
    int ports[2] = {0, 0};
    bool read[2] = {false, false};
    CString listeners("[");
    for (int i = 0; i < 2; ++i) {
        DWORD value = 0, type = REG_NONE, size = 0;
        CRegStatus status = QueryListenerPort(*paths[i], &value, &type, &size);
        read[i] = status.Ok();
        ports[i] = static_cast<int>(value);
        // A value that is there but no port: say what it is.
        const bool found = status.open == ERROR_SUCCESS && status.op != ERROR_FILE_NOT_FOUND;
        const CPortMessage* failure = status.open != ERROR_SUCCESS ? &port_msg::kReadOpenFailed
                                      : status.op != ERROR_SUCCESS ? &port_msg::kReadQueryFailed : nullptr;
        CJsonWriter j;
        j.Text("key", *paths[i]);
        if (read[i]) j.Number("port", ports[i]).Null("error");
        else j.Null("port").Text("error", failure->text);
        if (found) j.Text("type", TypeName(type)).Number("size", static_cast<int>(size));
        else j.Null("type").Null("size");
        listeners += (i ? "," : "") + j.Finish();
        if (o.json) continue;
        CString shown = read[i] ? Formatted("%d", ports[i]) : CString(failure->text);
        if (!read[i] && found) shown += Formatted(ctl_msg::kStatusNotAPort, static_cast<const char*>(TypeName(type)), size);
        out.Line(Formatted(ctl_msg::kStatusListener, static_cast<const char*>(*paths[i]), static_cast<const char*>(shown)));
    }
    listeners += "]";
    const bool agree = read[0] && read[1] && ports[0] == ports[1];
    const int port = ports[0];

    CString entry;
    const bool listed = read[0] && QueryFirewallEntry(keys.firewallList, port, &entry).Ok();
    bool tcpRule = false, udpRule = false;
    const CRulesStatus rules = read[0] ? FindTavikRules(port, &tcpRule, &udpRule) : CRulesStatus{RulesResult::Failed, S_OK};
    PortState tcp = read[0] ? ProbePort(port, PortProtocol::Tcp) : PortState::Unknown;
    PortState udp = read[0] ? ProbePort(port, PortProtocol::Udp) : PortState::Unknown;
    const int code = read[0] && read[1] ? kDone : kWriteFailed;
    CPendingChange pending;
    const bool isPending = ReadPendingChange(&pending);
    CGuardRecord last;
    const bool hasLast = ReadGuardRecord(&last);

    if (o.json) {
        CJsonWriter entryJson;
        entryJson.Text("name", Formatted("%d:TCP", port)).Text("data", entry);
        CJsonWriter bound;
        bound.Text("tcp", StateJson(tcp)).Text("udp", StateJson(udp));
        CJsonWriter j;
        j.Text("command", "status").Raw("listeners", listeners).Bool("agree", agree);
        if (read[0]) j.Number("port", port);
        else j.Null("port");
        if (listed) j.Raw("firewallEntry", entryJson.Finish());
        else j.Null("firewallEntry");
        if (!read[0] || rules.result == RulesResult::NoFirewall) {
            j.Null("tavikRules");
        } else {
            CJsonWriter rulesJson;
            if (rules.result == RulesResult::Done) rulesJson.Bool("tcp", tcpRule).Bool("udp", udpRule).Null("error");
            else rulesJson.Null("tcp").Null("udp").Text("error", Formatted("0x%08lX", rules.error));
            j.Raw("tavikRules", rulesJson.Finish());
        }
        if (read[0]) j.Raw("bound", bound.Finish());
        else j.Null("bound");
        if (isPending) j.Raw("pending", PendingJson(pending, true));
        else j.Null("pending");
        if (hasLast) {
            CJsonWriter l;
            l.Text("outcome", OutcomeName(last.outcome)).Text("time", FormatUtc(last.time)).Number("port", last.port)
                .Number("previousPort", last.previousPort);
            if (last.detail.IsEmpty()) l.Null("detail");
            else l.Text("detail", last.detail);
            j.Raw("lastOutcome", l.Finish());
        } else {
            j.Null("lastOutcome");
        }
        j.Number("exitCode", code);
        out.Line(j.Finish());
    } else {
        out.Line(Formatted(ctl_msg::kStatusAgree, agree ? ctl_msg::kYes : ctl_msg::kNo));
        if (read[0]) {
            out.Line(Formatted(ctl_msg::kStatusEntry, static_cast<const char*>(Formatted("%d:TCP", port)),
                               listed ? static_cast<const char*>(entry) : ctl_msg::kNone));
            switch (rules.result) {
            case RulesResult::NoFirewall: out.Line(ctl_msg::kStatusNoRules); break;
            case RulesResult::Done:
                out.Line(Formatted(ctl_msg::kStatusRules, tcpRule ? ctl_msg::kPresent : ctl_msg::kNone,
                                   udpRule ? ctl_msg::kPresent : ctl_msg::kNone));
                break;
            case RulesResult::Failed: out.Line(Formatted(ctl_msg::kStatusRulesFailed, rules.error)); break;
            }
            out.Line(Formatted(ctl_msg::kStatusBound, port, StateText(tcp), StateText(udp)));
        }
        if (isPending && pending.reverting) out.Line(Formatted(ctl_msg::kStatusReverting, pending.previousPort));
        else if (isPending)
            out.Line(Formatted(ctl_msg::kStatusPending, pending.port, pending.previousPort,
                               static_cast<const char*>(FormatUtc(pending.deadline)), SecondsLeft(pending),
                               pending.previousPort));
        if (hasLast) {
            CString what = Formatted(OutcomeText(last.outcome), last.outcome == GuardOutcome::Confirmed ? last.port : last.previousPort);
            if (!last.detail.IsEmpty()) what += Formatted(ctl_msg::kOutcomeDetail, static_cast<const char*>(last.detail));
            out.Line(Formatted(ctl_msg::kStatusLast, static_cast<const char*>(what), static_cast<const char*>(FormatUtc(last.time))));
        }
    }
    return code;
}

int Set(const Options& o, CConsoleStream& out, CConsoleStream& err, CConsoleFront& front)
{
    int port = 0;
    if (!ParseDecimalInt(o.port, &port)) {
        front.Say(kNotAnIntegerText, true);
        if (o.json) {
            CJsonWriter j;
            j.Text("command", "set").Text("port", o.port).Text("outcome", "invalid")
                .Raw("messages", front.MessagesJson()).Number("exitCode", kUsage);
            out.Line(j.Finish());
        }
        return kUsage;
    }

    const CPortKeys keys = DecipheredPortKeys();
    CPortChange change(front, keys);
    int current = 0;
    const bool read = change.ReadPort(&current);
    if (!read) current = 0; // as the dialog: nothing read, nothing in use
    // With a guard, what the change replaces is recorded just before it is written.
    CGuardSnapshot snapshot;
    if (o.revertAfter) front.TakeSnapshot(&snapshot, &keys, current);
    const ChangeOutcome outcome = change.Change(port, current);
    int code = ExitFor(outcome);

    CString restart("null"), pendingJson("null");
    bool reverted = false;
    if (o.restart && Changed(outcome)) {
        CJsonWriter r;
        const DWORD timeoutMs = o.timeoutSeconds * 1000;
        CArmResult arm;
        if (outcome == ChangeOutcome::ChangedNoFirewall) {
            front.Say(ctl_msg::kRestartSkipped, true);
            r.Text("result", "skipped");
        } else if (o.revertAfter &&
                   (arm = ArmGuard(snapshot, NowUtc() + static_cast<UtcTime>(o.revertAfter) * kUtcSecond, timeoutMs)).step !=
                       ArmStep::Done) {
            // Without its guard the listener is not restarted: the change waits for a restart of the machine.
            CString why = DescribeArmFailure(arm);
            front.Say(Formatted(ctl_msg::kArmFailed, static_cast<const char*>(why)), true);
            r.Text("result", "notArmed").Text("detail", why);
            code = kRestartFailed;
        } else {
            err.Line(ctl_msg::kRestartWarning);
            CRestartResult result = RestartService("TermService", timeoutMs);
            CString why = DescribeRestartFailure(result, o.timeoutSeconds);
            if (result.step == RestartStep::Done) {
                front.Say(Formatted(ctl_msg::kRestarted, port), false);
                r.Text("result", "restarted");
                CPendingChange pending;
                if (o.revertAfter && ReadPendingChange(&pending)) {
                    front.Say(Formatted(ctl_msg::kArmed, static_cast<const char*>(FormatUtc(pending.deadline)),
                                        pending.previousPort),
                              false);
                    pendingJson = PendingJson(pending, false);
                }
            } else if (o.revertAfter) {
                // The listener may be down now: back to the old port at once.
                CRevertResult back = RevertPendingChange(GuardOutcome::RevertedRestartFailed);
                reverted = back.kind == CRevertResult::Reverted || back.kind == CRevertResult::RestartFailed;
                if (reverted) front.Say(Formatted(ctl_msg::kRestartFailedReverted, static_cast<const char*>(why), current), true);
                else front.Say(Formatted(ctl_msg::kRestartFailedNotReverted, static_cast<const char*>(why), back.error), true);
                if (back.kind == CRevertResult::RestartFailed)
                    front.Say(Formatted(ctl_msg::kRevertRestartFailed,
                                        static_cast<const char*>(DescribeRestartFailure(back.restart, o.timeoutSeconds))),
                              true);
                r.Text("result", "failed").Text("detail", why);
                code = kRestartFailed;
            } else {
                front.Say(Formatted(ctl_msg::kRestartFailed, static_cast<const char*>(why)), true);
                r.Text("result", "failed").Text("detail", why);
                code = kRestartFailed;
            }
        }
        restart = r.Finish();
    }

    if (o.json) {
        CJsonWriter j;
        j.Text("command", "set").Number("port", port);
        if (read) j.Number("previousPort", current);
        else j.Null("previousPort");
        j.Text("outcome", OutcomeJson(outcome))
            .Bool("changed", Changed(outcome))
            .Bool("firewallEntryAdded", outcome == ChangeOutcome::Changed)
            .Raw("restart", restart);
        if (o.revertAfter) j.Raw("pending", pendingJson).Bool("reverted", reverted);
        j
            .Raw("messages", front.MessagesJson())
            .Number("exitCode", code);
        out.Line(j.Finish());
    }
    return code;
}
// Prints the outcome as a line, or as the JSON object with the pending change's ports.
int Finish(const Options& o, CConsoleStream& out, CConsoleFront& front, const char* outcome, bool had,
           const CPendingChange& p, int code)
{
    if (o.json) {
        CJsonWriter j;
        j.Text("command", o.command).Text("outcome", outcome);
        if (had) j.Number("port", p.port).Number("previousPort", p.previousPort);
        else j.Null("port").Null("previousPort");
        j.Raw("messages", front.MessagesJson()).Number("exitCode", code);
        out.Line(j.Finish());
    }
    return code;
}

int ConfirmCommand(const Options& o, CConsoleStream& out, CConsoleFront& front)
{
    CPendingChange p;
    const bool had = ReadPendingChange(&p);
    switch (ConfirmPendingChange()) {
    case ConfirmResult::NothingPending:
        front.Say(ctl_msg::kNothingPending, true);
        return Finish(o, out, front, "nothingPending", false, p, kInUse);
    case ConfirmResult::Reverting:
        front.Say(Formatted(ctl_msg::kReverting, p.previousPort), true);
        return Finish(o, out, front, "reverting", had, p, kInUse);
    case ConfirmResult::NotListening:
        // Nothing confirmed: the guard goes on waiting for its deadline.
        front.Say(Formatted(ctl_msg::kNotListening, p.port, static_cast<const char*>(FormatUtc(p.deadline)), p.previousPort),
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
    case CRevertResult::Reverted: break;
    }
    front.Say(Formatted(port_msg::kReverted.text, r.port), false);
    return Finish(o, out, front, "reverted", had, p, kDone);
}
} // namespace

int main(int argc, char** argv)
{
    // The guard's service process, started by the service control manager.
    if (IsGuardCommandLine(::GetCommandLineA())) return RunGuard();

    CConsoleStream out(STD_OUTPUT_HANDLE), err(STD_ERROR_HANDLE);
    Options o = Parse(argc, argv);
    if (o.help) {
        out.Write(ctl_msg::kUsage);
        return kDone;
    }
    if (o.bad) {
        err.Write(ctl_msg::kUsage);
        return kUsage;
    }
    if (!AfxSocketInit()) {
        CString text;
        text.LoadString(IDP_SOCKETS_INIT_FAILED);
        if (text.IsEmpty()) text = "Windows Sockets";
        if (o.json) {
            // Scripts that asked for JSON get their one object even now.
            CJsonWriter j;
            j.Text("command", o.command).Text("outcome", "socketsFailed")
                .Raw("messages", "[" + CJsonWriter::Quote(text) + "]").Number("exitCode", kWriteFailed);
            out.Line(j.Finish());
        } else {
            err.Line(text);
        }
        return kWriteFailed;
    }
    // Only status reads without changing anything; everything else needs an
    // administrator's elevated token, and says so before it touches anything.
    if (std::strcmp(o.command, "status") && !Elevated()) {
        if (o.json) {
            CJsonWriter j;
            j.Text("command", o.command).Text("outcome", "notElevated")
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
    if (!std::strcmp(o.command, "confirm")) return ConfirmCommand(o, out, front);
    if (!std::strcmp(o.command, "revert")) return RevertCommand(o, out, front);
    return Set(o, out, err, front);
}
