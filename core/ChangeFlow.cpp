#include "ChangeFlow.h"

#include "EventIds.h"
#include "GuardEvents.h"
#include "GuardTexts.h"

#include "OldOpenings.h"
#include "GuardApply.h"
#include "GuardGate.h"
#include "GuardRecords.h"
#include "PortKeys.h"

CChangeFlow::CChangeFlow(CFlowFront& front, const CPortKeys& keys, bool guarded, int windowSeconds,
                         DWORD restartTimeoutMs) noexcept
    : m_front(front), m_keys(keys), m_guarded(guarded), m_windowSeconds(windowSeconds),
      m_restartTimeoutMs(restartTimeoutMs)
{
}

ChangeOutcome CChangeFlow::Change(int port, int currentPort)
{
    m_armed = false;
    m_agreedUnguarded = false;
    m_why = {};
    m_port = port;
    m_snapshot.Clear();
    const ChangeOutcome outcome = CPortChange(m_front, m_keys, &m_gate, this).Change(port, currentPort);
    if (Changed(outcome)) {
        // On record: guarded, or why not.
        const int previous = m_snapshot.Taken() ? m_snapshot.PreviousPort() : currentPort;
        namespace reason = event_id::reason;
        if (m_armed) events::ChangeWritten(port, previous, true, {});
        else if (!m_guarded) events::ChangeWritten(port, previous, false, events::Reason(reason::kNoGuardAsked));
        else if (m_why.step != ArmStep::Done) events::ChangeWritten(port, previous, false, events::ArmFailure(m_why));
        else events::ChangeWritten(port, previous, false, events::Reason(reason::kListenerThere));
    }
    return outcome;
}

CArmResult CChangeFlow::Guardability(int port, int currentPort)
{
    m_snapshot.Clear();
    if (LONG status = m_snapshot.Take(m_keys, currentPort, port))
        return {ArmStep::Read, static_cast<DWORD>(status), m_snapshot.FailedKey()};
    // A port to go back to, and a listener on it: a value that is no port,
    // or a listener that listens nowhere, leaves nothing to go back to.
    if (!m_snapshot.Guardable() || !m_snapshot.ListenerRan())
        return {!m_snapshot.ListenerRan() || m_snapshot.ListensNowhere() ? ArmStep::NotListening : ArmStep::NoWayBack,
                ERROR_INVALID_DATA};
    return {};
}

bool CChangeFlow::Prepare(int port, int currentPort)
{
    if (!m_guarded) return true;
    // Looked at before the gate, so that the user is never asked while
    // other changes wait on it; looked at again under it.
    const CArmResult why = Guardability(port, currentPort);
    if (why.step == ArmStep::Done) return true;
    m_why = why;
    m_agreedUnguarded = m_front.AcceptUnguarded(port, DescribeArmFailure(why));
    return m_agreedUnguarded;
}

bool CChangeFlow::Arm(int port, int currentPort)
{
    if (!m_guarded) return true;
    const CArmResult why = Guardability(port, currentPort);
    // The listener is on the new port already: the keys only come to say
    // so, and there is nothing to go back to.
    if (why.step == ArmStep::Done && m_snapshot.PreviousPort() == port) return true;
    if (why.step != ArmStep::Done) {
        m_why = why;
        if (m_agreedUnguarded) return true;
        // Guardable when asked, no longer now: nothing the user agreed to.
        m_front.NotArmed(port, why);
        return false;
    }
    m_why = m_gate.Arm(m_snapshot, m_windowSeconds, m_restartTimeoutMs, true);
    if (m_why.step != ArmStep::Done) {
        m_front.NotArmed(port, m_why);
        return false;
    }
    m_armed = true;
    return true;
}

void CChangeFlow::Abandon()
{
    if (!m_armed) return;
    m_gate.Disarm();
    m_armed = false;
}

void CChangeFlow::Written()
{
    // What the guard last did was about an older change.
    ForgetGuardRecord();
}

void CChangeFlow::OldPortLeft(int oldPort, int newPort)
{
    // Armed: the snapshot, under the gate that is still held, found the
    // listener on the port it goes back to.
    LeaveOldOpenings(oldPort, newPort, m_armed && m_snapshot.PreviousPort() == oldPort);
}

CApplyResult CChangeFlow::ApplyNow(int revertSeconds) const
{
    return ApplyPendingNow(m_port, m_snapshot.PreviousPort(), revertSeconds, m_restartTimeoutMs);
}
