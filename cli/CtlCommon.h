// What tavikctl's verbs share: the exit codes, the console front and the
// JSON of a pending change; and the verbs themselves.
#pragma once

#include <windows.h>

#include "Console.h"
#include "CtlOptions.h"
#include "CtlTexts.h"
#include "Guard.h"
#include "Json.h"
#include "PortChange.h"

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
// never asked about.
class CConsoleFront : public CPortFront {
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
    void PendingRefused(int port) override { Say(Formatted(ctl_msg::kPending, port), true); }
    // Nothing is asked; with a snapshot to take, it is taken now, just
    // before the write, and a change whose state cannot be recorded is not made.
    bool Confirm(int port) override
    {
        if (!m_snapshot) return true;
        LONG status = m_snapshot->Take(*m_keys, m_currentPort, port);
        if (status != ERROR_SUCCESS) {
            Say(Formatted(ctl_msg::kSnapshotFailed, status), true);
            return false;
        }
        // A restart under a guard whose way back is no port has no guard:
        // nothing is written. A change for the next start goes on unguarded.
        m_noWayBack = m_refuseUnguardable && !m_snapshot->Guardable();
        if (m_noWayBack) Say(Formatted(ctl_msg::kNoWayBack, static_cast<const char*>(DescribeArmFailure({WhyNot(), 0}))), true);
        return !m_noWayBack;
    }
    bool NoWayBack() const noexcept { return m_noWayBack; }
    ArmStep WhyNot() const noexcept
    {
        return m_snapshot && m_snapshot->ListensNowhere() ? ArmStep::NotListening : ArmStep::NoWayBack;
    }
    void TakeSnapshot(CGuardSnapshot* snapshot, const CPortKeys* keys, int currentPort, bool refuseUnguardable)
    {
        m_refuseUnguardable = refuseUnguardable;
        m_snapshot = snapshot;
        m_keys = keys;
        m_currentPort = currentPort;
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
    CGuardSnapshot* m_snapshot = nullptr;
    const CPortKeys* m_keys = nullptr;
    int m_currentPort = 0;
    bool m_noWayBack = false;
    bool m_refuseUnguardable = true;
    bool m_restartFollows = false;
    bool m_force = false;
    int m_written = 0;
};

class CLockoutCheck;
// A finding's line, with its level in front: "[严重] ...".
CString FindingLine(const CLockoutCheck& check, int i);

CString PendingJson(const CPendingChange& p, bool full);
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
