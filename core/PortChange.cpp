#include "PortChange.h"

#include "FirewallRules.h"
#include "PortProbe.h"
#include "PortRecords.h"
#include "PortRules.h"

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

BOOL CPortChange::WritePort(int port)
{
    CListenerWrite written = SetListenerPort(m_keys.listener, m_keys.listener2, static_cast<DWORD>(port));
    if (!written.BothOpened()) {
        m_front.Tell(port_msg::kWriteOpenFailed, port);
        return FALSE;
    }
    if (!written.AnyWritten()) {
        m_front.Tell(port_msg::kWriteFailed, port);
        return FALSE;
    }
    return TRUE;
}

// The legacy list first, as always; where the current firewall exists, its
// rules decide, and a failure is told once whichever step failed.
BOOL CPortChange::AddFirewallPort(int port)
{
    CRegStatus status = SetFirewallEntry(m_keys.firewallList, port);
    const BOOL listed = status.Ok();
    // A missing list key is nothing to tell; a refused write is.
    const bool told = status.open == ERROR_SUCCESS && status.op != ERROR_SUCCESS;
    if (told) m_front.Tell(port_msg::kFirewallAddFailed, port);

    switch (AddTavikRules(port).result) {
    case RulesResult::NoFirewall: return listed;
    case RulesResult::Done: return TRUE;
    case RulesResult::Failed: break;
    }
    if (!told) m_front.Tell(port_msg::kFirewallAddFailed, port);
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
    switch (CheckNewPort(port, currentPort)) {
    case PortCheck::OutOfRange:
        m_front.Tell(port_msg::kOutOfRange, port);
        return ChangeOutcome::OutOfRange;
    case PortCheck::InUse:
        m_front.Tell(port_msg::kInUse, port);
        return ChangeOutcome::InUse;
    case PortCheck::Accepted:
        break;
    }

    // The listener binds the new port at the next start; if it cannot, the
    // machine is out of reach, often with nobody there to put it right.
    switch (ProbeForListener(port)) {
    case PortState::InUse:
        m_front.Tell(port_msg::kTaken, port);
        return ChangeOutcome::Taken;
    case PortState::Reserved:
        m_front.Tell(port_msg::kReserved, port);
        return ChangeOutcome::Reserved;
    case PortState::Free:
    case PortState::Unknown: // a probe that could not run proves nothing
        break;
    }

    if (!m_front.Confirm(port)) return ChangeOutcome::Cancelled;
    if (!WritePort(port)) return ChangeOutcome::WriteFailed;
    m_front.PortWritten(port);

    // The port is changed now, whatever becomes of the firewall entries.
    const BOOL added = AddFirewallPort(port);
    RemoveFirewallPort(currentPort);
    m_front.Tell(added ? port_msg::kDoneWithFirewall : port_msg::kDone, port);
    return added ? ChangeOutcome::Changed : ChangeOutcome::ChangedNoFirewall;
}
