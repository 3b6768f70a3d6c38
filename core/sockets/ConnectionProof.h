// The connections that came in through a port from outside: established,
// to the listener, from an address that is neither loopback nor one of this
// machine's own. A session from the machine itself proves nothing about
// the way in, and any local user could make one.
#pragma once

#include <windows.h>

#include "String.h"

// This machine's own addresses: every unicast address of every adapter, up
// or down, IPv4 ones as IPv4-mapped IPv6, and every one it has held since
// the set was made. A user can often drop an adapter (a VPN, Wi-Fi)
// without an administrator's rights: an address the machine held a moment
// ago still counts as its own.
class COwnAddresses {
public:
    COwnAddresses() noexcept { Refresh(); }
    COwnAddresses(const COwnAddresses&) = delete;
    COwnAddresses& operator=(const COwnAddresses&) = delete;
    ~COwnAddresses();
    // Adds the addresses the machine holds now; none is ever taken away.
    void Refresh() noexcept;
    // Unknown counts as own: a connection that cannot be told from the
    // machine's own proves nothing.
    bool Own(const UCHAR (&address)[16]) const noexcept;
    bool Own(DWORD v4) const noexcept;

private:
    struct CAddress {
        UCHAR bytes[16];
    };
    void Keep(const UCHAR (&bytes)[16]) noexcept;
    CAddress* m_addresses = nullptr;
    DWORD m_count = 0, m_capacity = 0;
    bool m_unknown = false; // the last look could not read them
    bool m_lost = false;    // one could not be kept
};

// An IPv4 address (network byte order) as IPv6 writes it, ::ffff:a.b.c.d.
void MappedAddress(DWORD v4, UCHAR (&out)[16]) noexcept;

// The TCP connections that came in through port to the running listener:
// established, from an address that is neither loopback nor one of own, in
// either family, IPv4-mapped ones compared as IPv4.
struct CInboundConnections {
    static constexpr int kMax = 16;
    struct Peer {
        CString address;      // as the system writes it: 198.18.0.2, or fe80::1
        UCHAR bytes[16] = {}; // the same, IPv4 ones IPv4-mapped
        int port = 0;         // the remote end's
    } peers[kMax];
    int count = 0;
};
// own nullptr: from any address but loopback and the socket's own, for a
// caller that tells them apart itself.
CInboundConnections InboundConnections(int port, const COwnAddresses* own);
// The same with the addresses the machine holds now.
CInboundConnections InboundConnections(int port);
