// The port change itself, below any presentation: the checks, the order of
// the registry operations and which message each outcome gets. The dialog
// and the console tool each supply a front that shows the messages and
// answers the confirmation, so both reach the same decisions.
#pragma once

#include "PortKeys.h"
#include "PortMessages.h"
#include "String.h"

class CPortFront {
public:
    virtual ~CPortFront() = default;
    // Shows a text with the caption and style of message.
    virtual void Show(const char* text, const CPortMessage& message) = 0;
    // Shows a message; its text is formatted with port when it has a "%d".
    void Tell(const CPortMessage& message, int port);
    // Asks whether to change the port to port (the confirmation message).
    virtual bool Confirm(int port) = 0;
    // The port is in the listener keys now, before the firewall is touched.
    virtual void PortWritten(int port) { (void)port; }
    // A change to port waits for confirmation, so no other may start.
    virtual void PendingRefused(int port);
    // A listener key that cannot be opened to read and write the port:
    // true to name it, with its error, before anything is asked; false to
    // ask first and then fail as the write's own open does, which is the
    // dialog's way.
    virtual bool NamesUnopenableKey() const { return true; }
    // What would make port unreachable, read before anything is written;
    // false when the change must not go on.
    virtual bool AcceptLockoutRisk(int port)
    {
        (void)port;
        return true;
    }
};

// One change at a time: whether an earlier change still waits for its
// confirmation. The guard supplies this; without one, nothing ever waits.
class CChangeGate {
public:
    virtual ~CChangeGate() = default;
    // The port of the change that waits, or 0 when none does.
    virtual int WaitingPort() = 0;
    // Asked again right before the write, and held until the change is in
    // the registry and the firewall, so that no other change can begin in
    // between however long the question stayed open. false when the change
    // may not go on: *waitingPort is the port that waits, or 0 when the
    // gate could not be had at all.
    virtual bool Enter(int* waitingPort) = 0;
    virtual void Leave() = 0;
};

// What keeps a change from being written unguarded: asked once the
// change is confirmed, then, under the gate, right before the write.
class CWriteGuard {
public:
    virtual ~CWriteGuard() = default;
    // Confirmed, not under the gate yet: false when the change must not go
    // on (told already); it may ask the user.
    virtual bool Prepare(int port, int currentPort) = 0;
    // Under the gate, before the write: false when nothing may be written
    // (told already). Asks nothing.
    virtual bool Arm(int port, int currentPort) = 0;
    // Under the gate: the write failed, so what Arm did goes.
    virtual void Abandon() = 0;
    // Under the gate: the port is in both listener keys now.
    virtual void Written() = 0;
    // Under the gate: the new port is opened and the old port's legacy entry
    // is gone. Tavik's rules for the old port stay while the listener is
    // still there, so that a dropped session comes back the way it came:
    // what becomes of them is the guard's to keep track of.
    virtual void OldPortLeft(int oldPort, int newPort) = 0;
};

enum class ChangeOutcome {
    Pending,         // an earlier change waits for confirmation: nothing written
    Busy,            // another of Tavik's programs is changing the guard's state: nothing written
    OutOfRange,      // outside 10..65535: nothing written
    InUse,           // the configured port already: nothing written
    Taken,           // another program holds it: nothing written
    Reserved,        // the system keeps it from programs: nothing written
    Cancelled,       // not confirmed: nothing written
    Unreachable,     // the lockout check found why the new port would not be reachable: nothing written
    WriteFailed,     // the listener keys could not be written: nothing written
    Unavailable,     // a part of the system that a change needs cannot be loaded: nothing written
    NotGuarded,      // the change cannot be guarded, and writing it unguarded was not agreed: nothing written
    NotArmed,        // the guard could not be armed: nothing written
    Changed,         // written, and the new port opened in the firewall
    ChangedNoFirewall, // written, but the new port not opened in the firewall
};

inline bool Changed(ChangeOutcome o) { return o == ChangeOutcome::Changed || o == ChangeOutcome::ChangedNoFirewall; }

class CPortChange {
public:
    CPortChange(CPortFront& front, const CPortKeys& keys, CChangeGate* gate = nullptr,
                CWriteGuard* guard = nullptr) noexcept
        : m_front(front), m_keys(keys), m_gate(gate), m_guard(guard)
    {
    }

    // The configured port from the first listener key; false, with the
    // reason told and *port 0, when it cannot be read.
    bool ReadPort(int* port);
    // TRUE when the port went into both listener keys; else neither holds
    // it, or the reason they disagree has been told.
    BOOL WritePort(int port);
    // TRUE when the port is open in the firewall in force: Tavik's TCP and
    // UDP rules where the current firewall exists, else the legacy entry.
    BOOL AddFirewallPort(int port);
    // Deletes the port's legacy entry and Tavik's rules for it; TRUE when
    // the entry was deleted. Tells nothing.
    BOOL RemoveFirewallPort(int port);

    // From a new port to its outcome: no change pending, the range and in-use checks, whether
    // the port can be bound at all (Windows Sockets must be started), the
    // lockout check, the confirmation, the listener keys, the firewall entries (the old port's
    // goes even when the new one's could not be added) and the final message.
    ChangeOutcome Change(int port, int currentPort);

private:
    CPortFront& m_front;
    const CPortKeys& m_keys;
    CChangeGate* m_gate;
    CWriteGuard* m_guard;
};
