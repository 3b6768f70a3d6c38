#include "SocketTables.h"

#include "ConnectionProof.h"
#include "PortOwners.h"
#include "PortProbe.h"

#include <cstring>

namespace {
bool Loopback4(DWORD address) { return (ntohl(address) >> 24) == 127; }

bool Loopback6(const UCHAR (&a)[16])
{
    static const UCHAR loopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    static const UCHAR mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    if (std::memcmp(a, loopback, 16) == 0) return true;
    // An IPv4 loopback address, mapped.
    return std::memcmp(a, mapped, 12) == 0 && a[12] == 127;
}

// An IPv4 address (network byte order) as IPv6 writes it, ::ffff:a.b.c.d.
void Mapped(DWORD v4, UCHAR (&out)[16])
{
    std::memset(out, 0, 10);
    out[10] = out[11] = 0xFF;
    std::memcpy(out + 12, &v4, 4);
}

// This machine's own addresses: every unicast address of every adapter,
// up or down, IPv4 ones as IPv4-mapped IPv6. A connection from one of them
// comes from the machine itself, whatever route it took, and any local user
// can make one.
class COwnAddresses {
public:
    COwnAddresses() noexcept
    {
        using AdaptersFn = ULONG(WINAPI*)(ULONG, ULONG, PVOID, PIP_ADAPTER_ADDRESSES, PULONG);
        auto adapters = IpHelper().Get<AdaptersFn>("GetAdaptersAddresses");
        constexpr ULONG kFlags = GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER;
        ULONG size = 16 * 1024;
        PIP_ADAPTER_ADDRESSES list = nullptr;
        ULONG status = ERROR_PROC_NOT_FOUND;
        // The list can grow between two calls; a few tries settle it.
        for (int attempt = 0; adapters && attempt < 4; ++attempt) {
            list = static_cast<PIP_ADAPTER_ADDRESSES>(::HeapAlloc(::GetProcessHeap(), 0, size));
            if (!list) break;
            status = adapters(AF_UNSPEC, kFlags, nullptr, list, &size);
            if (status != ERROR_BUFFER_OVERFLOW) break;
            ::HeapFree(::GetProcessHeap(), 0, list);
            list = nullptr;
        }
        if (status == NO_ERROR && list) {
            for (PIP_ADAPTER_ADDRESSES a = list; a; a = a->Next)
                for (PIP_ADAPTER_UNICAST_ADDRESS u = a->FirstUnicastAddress; u; u = u->Next) Keep(u->Address.lpSockaddr);
        } else {
            m_unknown = true;
        }
        if (list) ::HeapFree(::GetProcessHeap(), 0, list);
    }
    COwnAddresses(const COwnAddresses&) = delete;
    COwnAddresses& operator=(const COwnAddresses&) = delete;
    ~COwnAddresses()
    {
        if (m_addresses) ::HeapFree(::GetProcessHeap(), 0, m_addresses);
    }
    // Unknown counts as own: a connection that cannot be told from the
    // machine's own proves nothing.
    bool Own(const UCHAR (&address)[16]) const noexcept
    {
        if (m_unknown) return true;
        for (DWORD i = 0; i < m_count; ++i)
            if (std::memcmp(m_addresses[i].bytes, address, 16) == 0) return true;
        return false;
    }
    bool Own(DWORD v4) const noexcept
    {
        UCHAR mapped[16];
        Mapped(v4, mapped);
        return Own(mapped);
    }

private:
    struct CAddress {
        UCHAR bytes[16];
    };
    void Keep(const sockaddr* address) noexcept
    {
        CAddress kept{};
        if (!address) return;
        if (address->sa_family == AF_INET)
            Mapped(reinterpret_cast<const sockaddr_in*>(address)->sin_addr.s_addr, kept.bytes);
        else if (address->sa_family == AF_INET6)
            std::memcpy(kept.bytes, &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, 16);
        else
            return;
        if (m_count == m_capacity) {
            const DWORD capacity = m_capacity ? m_capacity * 2 : 16;
            void* grown = m_addresses
                              ? ::HeapReAlloc(::GetProcessHeap(), 0, m_addresses, capacity * sizeof(CAddress))
                              : ::HeapAlloc(::GetProcessHeap(), 0, capacity * sizeof(CAddress));
            // An address that cannot be kept could be a peer's: nothing counts.
            if (!grown) {
                m_unknown = true;
                return;
            }
            m_addresses = static_cast<CAddress*>(grown);
            m_capacity = capacity;
        }
        m_addresses[m_count++] = kept;
    }
    CAddress* m_addresses = nullptr;
    DWORD m_count = 0, m_capacity = 0;
    bool m_unknown = false;
};

void Add(CInboundConnections* found, int family, const void* address, DWORD remotePort)
{
    if (found->count >= CInboundConnections::kMax) return;
    CInboundConnections::Peer& peer = found->peers[found->count++];
    char text[INET6_ADDRSTRLEN] = "";
    if (!::InetNtopA(family, const_cast<void*>(address), text, sizeof text)) lstrcpyA(text, "?");
    peer.address = text;
    peer.port = ntohs(static_cast<u_short>(remotePort & 0xFFFF));
}
} // namespace

CInboundConnections InboundConnections(int port)
{
    CInboundConnections found;
    const unsigned long listener = ListenerProcessId();
    if (listener == 0) return found;
    // A socket that names another owner is not the listener's, whatever its port.
    auto listenerOwns = [listener](DWORD owner) { return owner == 0 || owner == listener; };
    const COwnAddresses own;
    CSocketTable v4(PortProtocol::Tcp, AF_INET, TCP_TABLE_OWNER_PID_CONNECTIONS);
    if (v4.Ok()) {
        const auto* t = v4.As<MIB_TCPTABLE_OWNER_PID>();
        for (DWORD i = 0; i < t->dwNumEntries; ++i) {
            const MIB_TCPROW_OWNER_PID& row = t->table[i];
            if (row.dwState != MIB_TCP_STATE_ESTAB || !IsPort(row.dwLocalPort, port) || Loopback4(row.dwRemoteAddr) ||
                row.dwRemoteAddr == row.dwLocalAddr || own.Own(row.dwRemoteAddr) || !listenerOwns(row.dwOwningPid))
                continue;
            in_addr address;
            address.s_addr = row.dwRemoteAddr;
            Add(&found, AF_INET, &address, row.dwRemotePort);
        }
    }
    CSocketTable v6(PortProtocol::Tcp, AF_INET6, TCP_TABLE_OWNER_PID_CONNECTIONS);
    if (v6.Ok()) {
        const auto* t = v6.As<MIB_TCP6TABLE_OWNER_PID>();
        for (DWORD i = 0; i < t->dwNumEntries; ++i) {
            const MIB_TCP6ROW_OWNER_PID& row = t->table[i];
            // From the machine itself, to one of its own addresses.
            const bool self = std::memcmp(row.ucRemoteAddr, row.ucLocalAddr, sizeof row.ucRemoteAddr) == 0;
            if (row.dwState != MIB_TCP_STATE_ESTAB || !IsPort(row.dwLocalPort, port) || Loopback6(row.ucRemoteAddr) ||
                self || own.Own(row.ucRemoteAddr) || !listenerOwns(row.dwOwningPid))
                continue;
            Add(&found, AF_INET6, row.ucRemoteAddr, row.dwRemotePort);
        }
    }
    return found;
}

const CInboundConnections::Peer* CConnectionWatch::Watch(int port, ULONGLONG now)
{
    m_current = InboundConnections(port);
    ULONGLONG since[CInboundConnections::kMax];
    const CInboundConnections::Peer* held = nullptr;
    for (int i = 0; i < m_current.count; ++i) {
        since[i] = now;
        const CInboundConnections::Peer& peer = m_current.peers[i];
        for (int j = 0; j < m_seen.count; ++j)
            if (m_seen.peers[j].port == peer.port && m_seen.peers[j].address == peer.address) since[i] = m_since[j];
        if (!held && now - since[i] >= kConnectionHoldMs) held = &m_current.peers[i];
    }
    // A connection that went is forgotten: one that comes again starts over.
    m_seen = m_current;
    for (int i = 0; i < m_current.count; ++i) m_since[i] = since[i];
    return held;
}
