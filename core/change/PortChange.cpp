#include "PortChange.h"
#include "Trace.h"

#include "ComFunctions.h"
#include "FirewallRules.h"
#include "PortProbe.h"
#include "PortRecords.h"
#include "PortRules.h"

void CPortFront::Tell(const CPortMessage& message, int port)
{
    CString text;
    text.Format(message.text, port);
    Show(text, message);
}

void CPortFront::PendingRefused(int port) { Tell(port_msg::kPending, port); }

bool CPortChange::ReadPort(int* port)
{
    DWORD value = 0;
    CRegStatus status = QueryListenerPort(m_keys.listener, &value);
    *port = static_cast<int>(value);
    if (status.open != ERROR_SUCCESS) {
        m_front.Tell(port_msg::kReadOpenFailed, 0);
        return false;
    }
    if (status.op != ERROR_SUCCESS) {
        m_front.Tell(port_msg::kReadQueryFailed, 0);
        return false;
    }
    return true;
}

namespace {
CString PortText(int port)
{
    CString text(port_msg::kNoPort);
    if (port >= 0) text.Format("%d", port);
    return text;
}
} // namespace

BOOL CPortChange::WritePort(int port)
{
    CListenerWrite written = SetListenerPort(m_keys.listener, m_keys.listener2, static_cast<DWORD>(port));
    if (!written.BothOpened()) {
        m_front.Tell(port_msg::kWriteOpenFailed, port);
        return FALSE;
    }
    if (written.Written()) return TRUE;
    if (written.Split()) {
        // Never silent about keys that disagree: which one holds what.
        CString text;
        text.Format(port_msg::kWriteSplit.text, static_cast<const char*>(m_keys.listener),
                    static_cast<const char*>(PortText(written.oldPort[0])), static_cast<const char*>(m_keys.listener2),
                    static_cast<const char*>(PortText(port)));
        m_front.Show(text, port_msg::kWriteSplit);
    } else {
        m_front.Tell(port_msg::kWriteFailed, port);
    }
    return FALSE;
}

// The legacy list first, as always; where the current firewall exists, its
// rules decide, and the legacy list is kept only for compatibility: its
// refusal is told only where it decides. A failure is told once.
BOOL CPortChange::AddFirewallPort(int port)
{
    CRegStatus status = SetFirewallEntry(m_keys.firewallList, port);
    // A missing list key is nothing to tell; a refused write may be.
    const bool refused = status.open == ERROR_SUCCESS && status.op != ERROR_SUCCESS;

    switch (AddTavikRules(port).result) {
    case RulesResult::Done: return TRUE;
    case RulesResult::NoFirewall:
        if (refused) m_front.Tell(port_msg::kFirewallAddFailed, port);
        return status.Ok();
    case RulesResult::Failed: break;
    }
    m_front.Tell(port_msg::kFirewallAddFailed, port);
    return FALSE;
}

BOOL CPortChange::RemoveFirewallPort(int port)
{
    const BOOL deleted = DeleteFirewallEntry(m_keys.firewallList, port).Ok();
    (void)RemoveTavikRules(port);
    return deleted;
}

ChangeOutcome CPortChange::Change(int port, int currentPort)
{
    // A number that is no port is told as such, whatever waits.
    trace::Step("change: begins");
    const PortCheck checked = CheckNewPort(port, currentPort);
    if (checked == PortCheck::OutOfRange) {
        m_front.Tell(port_msg::kOutOfRange, port);
        return ChangeOutcome::OutOfRange;
    }
    // One change at a time: until the last one is kept or put back, its
    // snapshot is what the guard would restore.
    if (const int waiting = m_gate ? m_gate->WaitingPort() : 0) {
        m_front.PendingRefused(waiting);
        return ChangeOutcome::Pending;
    }
    switch (checked) {
    case PortCheck::OutOfRange: // told above
    case PortCheck::InUse:
        m_front.Tell(port_msg::kInUse, port);
        return ChangeOutcome::InUse;
    case PortCheck::Accepted:
        break;
    }

    // The listener binds the new port at the next start; if it cannot, the
    // machine is out of reach, often with nobody there to put it right.
    // A port that the listener itself still holds (a change not applied
    // yet, or its revert) is free for it.
    trace::Step("change: port checked");
    switch (ProbeForListener(port)) {
    case PortState::InUse:
        m_front.Tell(port_msg::kTaken, port);
        return ChangeOutcome::Taken;
    case PortState::Reserved:
        m_front.Tell(port_msg::kReserved, port);
        return ChangeOutcome::Reserved;
    case PortState::Free:
    case PortState::Listener:
    case PortState::Unknown: // a probe that could not run proves nothing
        break;
    }

    // The firewall's rules need COM, loaded only now; without it the port
    // could not be opened where Windows enforces the rules, so nothing is changed.
    const char* missing = "";
    if (!ComFunctions(&missing)) {
        CString text;
        text.Format(port_msg::kUnavailable.text, missing);
        m_front.Show(text, port_msg::kUnavailable);
        return ChangeOutcome::Unavailable;
    }

    // A listener key that cannot be read or written fails the change
    // whatever is answered, the guard's record of it first: named now,
    // before any question, where the front names it.
    const CListenerAccess access = CheckListenerKeys(m_keys.listener, m_keys.listener2);
    if (access.key && m_front.NamesUnopenableKey()) {
        CString text;
        text.Format(port_msg::kListenerKeyFailed.text, access.key, static_cast<int>(access.error));
        m_front.Show(text, port_msg::kListenerKeyFailed);
        return ChangeOutcome::WriteFailed;
    }

    // What would make the new port unreachable, before the question.
    trace::Step("change: probed, keys open");
    if (!m_front.AcceptLockoutRisk(port)) return ChangeOutcome::Unreachable;
    trace::Step("change: lockout check done");
    if (!m_front.Confirm(port)) return ChangeOutcome::Cancelled;
    // Elsewhere the write's own open fails, looked at again after the
    // question: told as such, before anything about the guard is asked,
    // since nothing could be written.
    if (!m_front.NamesUnopenableKey() && CheckListenerKeys(m_keys.listener, m_keys.listener2).key) {
        m_front.Tell(port_msg::kWriteOpenFailed, port);
        return ChangeOutcome::WriteFailed;
    }
    if (m_guard && !m_guard->Prepare(port, currentPort)) return ChangeOutcome::NotGuarded;
    trace::Step("change: snapshot taken");
    // The question may have stayed open for any time: once more, and now
    // for as long as the registry and the firewall are changed.
    int waiting = 0;
    if (m_gate && !m_gate->Enter(&waiting)) {
        if (waiting) m_front.PendingRefused(waiting);
        else m_front.Tell(port_msg::kBusy, 0);
        return waiting ? ChangeOutcome::Pending : ChangeOutcome::Busy;
    }
    struct CLeave {
        CChangeGate* gate;
        ~CLeave()
        {
            if (gate) gate->Leave();
        }
    } leave{m_gate};
    // Guarded before anything is written: from the write on, the change
    // is one that goes back by itself.
    trace::Step("change: gate entered");
    if (m_guard && !m_guard->Arm(port, currentPort)) return ChangeOutcome::NotArmed;
    trace::Step("change: armed");
    if (!WritePort(port)) {
        if (m_guard) m_guard->Abandon();
        return ChangeOutcome::WriteFailed;
    }
    if (m_guard) m_guard->Written();
    trace::Step("change: keys written");
    m_front.PortWritten(port);

    // The port is changed now, whatever becomes of the firewall entries.
    const BOOL added = AddFirewallPort(port);
    trace::Step("change: firewall opened");
    // The old port's legacy entry goes now; Tavik's rules for it stay while
    // the listener is still there, until it has moved. Without a guard to
    // keep track of them, nothing would ever take them away: they go.
    (void)DeleteFirewallEntry(m_keys.firewallList, currentPort);
    if (m_guard) m_guard->OldPortLeft(currentPort, port);
    else (void)RemoveTavikRules(currentPort);
    // Nobody waits on the gate while the user reads the outcome.
    if (m_gate) m_gate->Leave();
    leave.gate = nullptr;
    trace::Step("change: old openings left");
    m_front.Tell(added ? port_msg::kDoneWithFirewall : port_msg::kDone, port);
    return added ? ChangeOutcome::Changed : ChangeOutcome::ChangedNoFirewall;
}
