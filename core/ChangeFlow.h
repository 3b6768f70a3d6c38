// One change, the same from both fronts. After the checks and the question
// of CPortChange, the guard is armed for the listener's next start, under
// the gate and before anything is written; the write follows under the
// same gate, so that from its first moment the change goes back by itself
// unless it is confirmed. Applying it at once then turns that waiting
// change into one that waits for its confirmation, and restarts the
// listener. A change that cannot be guarded is written only when the front
// agrees to write it unguarded. The fronts ask and tell; they decide nothing.
#pragma once

#include "PortChange.h"
#include "GuardApply.h"
#include "GuardGate.h"
#include "GuardSnapshot.h"
#include "PortKeys.h"

class CFlowFront : public CPortFront {
public:
    // The change cannot be guarded, for the reason why (a sentence): true
    // to write it all the same. Asked before anything is written.
    virtual bool AcceptUnguarded(int port, const CString& why) = 0;
    // The guard could not be armed (why): nothing was written.
    virtual void NotArmed(int port, const CArmResult& why) = 0;
};

class CChangeFlow : private CWriteGuard {
public:
    // guarded: false when the user asked for no guard (nothing is asked
    // about it then). windowSeconds: the window from the listener's next
    // start on the new port.
    CChangeFlow(CFlowFront& front, const CPortKeys& keys, bool guarded, int windowSeconds,
                DWORD restartTimeoutMs) noexcept;
    CChangeFlow(const CChangeFlow&) = delete;
    CChangeFlow& operator=(const CChangeFlow&) = delete;

    // The listener keys and the list that the next change works on.
    void SetKeys(const CPortKeys& keys) { m_keys = keys; }
    bool ReadPort(int* port) { return CPortChange(m_front, m_keys).ReadPort(port); }
    ChangeOutcome Change(int port, int currentPort);

    // After a change: it waits under the guard for the listener's next start.
    bool Armed() const noexcept { return m_armed; }
    // Written without a guard, as the user asked or agreed (a change to the
    // port the listener is on already needs none).
    bool Unguarded(ChangeOutcome outcome) const noexcept
    {
        return Changed(outcome) && !m_armed && (!m_guarded || m_why.step != ArmStep::Done);
    }
    // The port the guard goes back to.
    int WayBack() const noexcept { return m_snapshot.PreviousPort(); }
    // Armed, and the listener is on another port than the new one: a
    // restart of the listener applies the change now.
    bool CanApplyNow() const noexcept { return m_armed && m_snapshot.PreviousPort() != m_port; }
    // Why the change was not guarded (NotGuarded, NotArmed, or agreed unguarded).
    const CArmResult& WhyNot() const noexcept { return m_why; }
    // Applies the armed change at once (it blocks for the listener's restart).
    CApplyResult ApplyNow(int revertSeconds) const;

private:
    bool Prepare(int port, int currentPort) override;
    bool Arm(int port, int currentPort) override;
    void Abandon() override;
    void Written() override;
    // The old port's rules stay while the listener is there: the guard
    // keeps track of them, guarded or not.
    void OldPortLeft(int oldPort, int newPort) override;
    // Takes the snapshot of what the change replaces: Done when it can be
    // guarded, else why not.
    CArmResult Guardability(int port, int currentPort);

    CFlowFront& m_front;
    CPortKeys m_keys;
    const bool m_guarded;
    const int m_windowSeconds;
    const DWORD m_restartTimeoutMs;
    CGuardGate m_gate;
    CGuardSnapshot m_snapshot;
    CArmResult m_why;
    bool m_agreedUnguarded = false;
    bool m_armed = false;
    int m_port = 0;
};
