// What a change replaces, kept so that the guard can put it back.
#pragma once

#include <windows.h>

#include "FirewallRules.h"
#include "PortKeys.h"
#include "PortRecords.h"
#include "RuleRecords.h"

// What a change replaces, taken just before it is written: both listener
// values, the legacy list's entries for the old and the new port, and
// Tavik's rules for both ports, each exactly as it was.
class CGuardSnapshot {
public:
    CGuardSnapshot() noexcept = default;
    CGuardSnapshot(const CGuardSnapshot&) = delete;
    CGuardSnapshot& operator=(const CGuardSnapshot&) = delete;

    // ERROR_SUCCESS, or why the state could not be read (nothing is changed).
    [[nodiscard]] LONG Take(const CPortKeys& keys, int previousPort, int port);
    bool Taken() const noexcept { return m_taken; }
    // After a Take that failed: the key it could not read, or null where
    // it was the firewall's rules.
    const char* FailedKey() const noexcept { return m_failedKey; }
    void Clear() noexcept { m_taken = false; }
    int Port() const noexcept { return m_port; }
    // Whether there is a way back: both listener keys held a port, and the
    // listener listens on one. Putting back a value that is no port, or a
    // port nothing listened on, would be no way back.
    bool Guardable() const noexcept;
    // Why not, where the listener is the reason: it listens on no port.
    bool ListensNowhere() const noexcept { return m_listensNowhere; }
    // Whether the listener ran when the snapshot was taken. A change for its
    // next start has no way back to guard when it runs on no port at all.
    bool ListenerRan() const noexcept { return m_listenerRan; }
    int PreviousPort() const noexcept { return m_previousPort; }

    [[nodiscard]] LONG Save(HKEY key) const;
    [[nodiscard]] LONG Load(HKEY key);

    // The listener's values and the old port's openings: what must be in
    // place before the listener starts again.
    [[nodiscard]] LONG RestoreListener(const CPortKeys& keys) const;
    // The same in two steps: the openings may go first, while the listener
    // still runs; the values only between its stop and its start.
    [[nodiscard]] LONG RestoreOldPortOpenings(const CPortKeys& keys) const;
    [[nodiscard]] LONG RestoreListenerValues(const CPortKeys& keys) const;
    // The new port's openings as they were: only once the listener has left
    // that port, so that it is never closed under a running listener.
    [[nodiscard]] LONG RestoreNewPortOpenings(const CPortKeys& keys) const;

private:
    static constexpr int kMaxRules = 8;

    // One port's legacy entry and Tavik's rules for it, as kept in slot.
    LONG RestoreOpenings(const CPortKeys& keys, int slot, int port) const;

    bool m_taken = false;
    const char* m_failedKey = nullptr;
    int m_port = 0;
    int m_previousPort = 0;
    CRegValue m_listener[2]; // what going back writes into the keys
    CRegValue m_replaced[2]; // what the keys held, exactly (kept in memory only, for Guardable)
    // The listener listens on another port than the keys say (a change not
    // applied yet): that port is the way back, written into both keys and
    // opened again.
    bool m_wayBack = false;
    bool m_listensNowhere = false;
    bool m_listenerRan = false;
    bool m_listExists = false;
    // The old port's and the new port's.
    CRegValue m_entry[2];
    bool m_rulesApi = false;
    CRuleRecord m_rules[2][kMaxRules];
    int m_ruleCount[2] = {0, 0};
};
