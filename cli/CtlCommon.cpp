#include "CtlCommon.h"
#include "PendingChange.h"

#include <cstring>

CString PendingJson(const CPendingChange& p, bool full)
{
    CJsonWriter j;
    j.Number("port", p.port).Number("previousPort", p.previousPort);
    // Waiting for the listener's next start, there is no deadline until the machine restarts.
    if (p.counting) j.Text("deadline", FormatUtc(p.deadline));
    else j.Null("deadline");
    j.Text("waitingFor", p.waitingForRestart ? "restart" : "confirmation")
        .Number("windowSeconds", static_cast<int>(p.windowMs / 1000))
        // Whether the filtering platform keeps the old port (else the guard holds it itself).
        .Bool("oldPortReserved", p.oldPortReserved);
    if (full) j.Number("secondsLeft", SecondsLeft(p)).Bool("reverting", p.reverting).Bool("restarting", p.restarting);
    // Going back waits for the old port, which another program holds.
    if (full && !p.heldUp.IsEmpty()) j.Text("heldUp", p.heldUp);
    // What the guard ended that had taken the old port, a sentence a line.
    if (full && !p.ended.IsEmpty()) j.Text("ended", p.ended);
    // A connection from outside stayed with no administrator's session for it.
    if (full && !p.unproven.IsEmpty()) j.Text("unproven", p.unproven);
    return j.Finish();
}

void CConsoleFront::PendingRefused(int port)
{
    CPendingChange pending;
    if (ReadPendingChange(&pending) && pending.port == port && pending.waitingForRestart)
        Say(Formatted(ctl_msg::kPendingNextStart, port, pending.previousPort), true);
    else
        Say(Formatted(ctl_msg::kPending, port), true);
}

// Adds to the caller's object and returns the same writer, so that the chain can go on.
CJsonWriter& EarlyOutcome(CJsonWriter& j, const char* command, const char* reason)
{
    if (std::strcmp(command, "set") != 0) return j.Text("outcome", reason);
    return j.Text("outcome", "notChanged").Text("reason", reason).Bool("changed", false);
}

int InvalidPort(const Options& o, CConsoleStream& out, CConsoleFront& front, const char* text)
{
    front.Say(text, true);
    if (o.json) {
        CJsonWriter j;
        j.Text("command", o.command).Text("port", o.port);
        EarlyOutcome(j, o.command, "invalid")
            .Raw("messages", front.MessagesJson()).Number("exitCode", kUsage);
        out.Line(j.Finish());
    }
    return kUsage;
}

int Finish(const Options& o, CConsoleStream& out, CConsoleFront& front, const char* outcome, bool had,
           const CPendingChange& p, int code)
{
    if (o.json) {
        CJsonWriter j;
        j.Text("command", o.command).Text("outcome", outcome);
        // Without a pending change p was not filled in, so the ports are null rather than default
        // values.
        if (had) j.Number("port", p.port).Number("previousPort", p.previousPort);
        else j.Null("port").Null("previousPort");
        j.Raw("messages", front.MessagesJson()).Number("exitCode", code);
        out.Line(j.Finish());
    }
    return code;
}
