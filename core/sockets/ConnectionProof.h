// What proves that the new port is reachable from outside: a connection to
// the listener through it, from an address that is none of this machine's
// own, that stays for a while. A session from the machine itself proves
// nothing about the way in, and any local user could make one.
#pragma once

#include <windows.h>

#include "String.h"

// The TCP connections that came in through port to the running listener:
// established, from an address that is neither loopback nor a unicast
// address of any of this machine's adapters (link-local and temporary ones
// included), in either family, IPv4-mapped ones compared as IPv4.
struct CInboundConnections {
    static constexpr int kMax = 16;
    struct Peer {
        CString address; // as the system writes it: 198.18.0.2, or fe80::1
        int port = 0;    // the remote end's
    } peers[kMax];
    int count = 0;
};
CInboundConnections InboundConnections(int port);

// How long a connection through the new port must stay before it proves
// that the port is reachable: a session that was really made, not a probe
// or a handshake that a filter ended.
constexpr ULONGLONG kConnectionHoldMs = 30000;

// The inbound connections through the pending port, and since when each
// has been seen.
class CConnectionWatch {
public:
    // The first connection seen for kConnectionHoldMs without a break, if any.
    const CInboundConnections::Peer* Watch(int port, ULONGLONG now);

private:
    CInboundConnections m_current, m_seen;
    ULONGLONG m_since[CInboundConnections::kMax] = {};
};
