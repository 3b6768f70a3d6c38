// What confirms a change by itself: a connection from outside through the
// new port that stays, together with a Remote Desktop session of an
// administrator that came in from the same address and stays as long. A
// connection keeps the verdict it had when it was first seen, and every
// address the machine has held since the watch began counts as its own.
#pragma once

#include <windows.h>

#include "ConnectionProof.h"
#include "String.h"

// How long a connection and its session must stay before they prove that
// the port is reachable: a session that was really made, not a probe or a
// handshake that a filter ended.
constexpr ULONGLONG kConnectionHoldMs = 30000;

class CConnectionWatch {
public:
    struct CProof {
        CString remote; // the connection's address
        CString user;   // the administrator whose session came in through it
    };
    // Looks at the connections and sessions now: true, with who and whence,
    // once one from outside and its administrator's session have stayed
    // kConnectionHoldMs.
    bool Watch(int port, ULONGLONG now, CProof* proof);
    // A connection from outside that has stayed, for which the system lists
    // no administrator's session: its address, else "". Such a change waits
    // for a confirmation by hand.
    const CString& Unproven() const noexcept { return m_unproven; }

private:
    struct CSeen {
        CString address;
        UCHAR bytes[16] = {};
        int port = 0;
        ULONGLONG since = 0;
        bool outside = false;      // its verdict when it was first seen
        ULONGLONG sessionSince = 0; // 0: no administrator's session from its address
        CString user;
    };
    COwnAddresses m_own;
    CSeen m_seen[CInboundConnections::kMax];
    int m_count = 0;
    CString m_unproven;
};
