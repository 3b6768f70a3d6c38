// What tavikctl's verbs share: the exit codes, the console front and the
// JSON of a pending change; and the verbs themselves.
#pragma once

#include <windows.h>

#include "Console.h"
#include "CtlOptions.h"
#include "CtlTexts.h"
#include "Json.h"
#include "ChangeFlow.h"
#include "GuardGate.h"
#include "PendingChange.h"

enum Exit : int {
    kDone = 0,
    kUsage = 2,
    kInUse = 3,
    kWriteFailed = 4,
    kFirewallFailed = 5,
    kRestartFailed = 6,
    kNotElevated = 7,
    kNotListening = 8,
    kLockoutRisk = 9,
};


// The console front: messages go to standard output (errors to standard
// error) as they come, or are collected for the JSON object. The change is
// never asked about: a change that cannot be guarded is refused, since
// --no-guard, which asks for none, never gets here.
class CConsoleFront : public CFlowFront {
public:
    CConsoleFront(CConsoleStream& out, CConsoleStream& err, bool json) : m_out(out), m_err(err), m_json(json) {}

    void Show(const char* text, const CPortMessage& message) override
    {
        // Applied at once, the change needs no restart of the computer: only what holds is said.
        if (m_restartFollows && &message == &port_msg::kDoneWithFirewall) {
            Say(Formatted(ctl_msg::kChangedRestartFollows, m_written), false);
            return;
        }
        Say(text, message.style & MB_ICONERROR);
    }
    void PortWritten(int port) override { m_written = port; }
    // Prints what would make the new port unreachable; a blocker refuses
    // the change unless it was forced.
    bool AcceptLockoutRisk(int port) override;
    void Force() { m_force = true; }
    // The listener is restarted right after the change.
    void RestartFollows() { m_restartFollows = true; }
    // What waits: a change for the listener's next start can only be put
    // back or wait; one in effect, confirmed or put back.
    void PendingRefused(int port) override;
    bool Confirm(int) override { return true; }
    bool AcceptUnguarded(int, const CString& why) override
    {
        Say(Formatted(ctl_msg::kNoWayBack, static_cast<const char*>(why)), true);
        return false;
    }
    void NotArmed(int, const CArmResult& why) override
    {
        Say(Formatted(ctl_msg::kArmFailed, static_cast<const char*>(DescribeArmFailure(why))), true);
    }

    void Say(const char* text, bool error) { Say(CString(text), error); }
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
    bool m_restartFollows = false;
    bool m_force = false;
    int m_written = 0;
};


CString PendingJson(const CPendingChange& p, bool full);
// The outcome of a command that ended before it began: for set, which
// changes the port, notChanged with the reason; for the others, the reason.
CJsonWriter& EarlyOutcome(CJsonWriter& j, const char* command, const char* reason);
// A port argument that is no port: says why (text), and with --json gives
// the one object with what was typed; the usage's exit code.
int InvalidPort(const Options& o, CConsoleStream& out, CConsoleFront& front, const char* text);
// Prints the outcome as a line, or as the JSON object with the pending change's ports.
int Finish(const Options& o, CConsoleStream& out, CConsoleFront& front, const char* outcome, bool had,
           const CPendingChange& p, int code);

int Status(const Options& o, CConsoleStream& out);
int Set(const Options& o, CConsoleStream& out, CConsoleStream& err, CConsoleFront& front);
int ConfirmCommand(const Options& o, CConsoleStream& out, CConsoleFront& front);
int RevertCommand(const Options& o, CConsoleStream& out, CConsoleFront& front);
int CheckCommand(const Options& o, CConsoleStream& out, CConsoleFront& front);
