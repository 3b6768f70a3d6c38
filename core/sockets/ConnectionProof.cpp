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

} // namespace

void MappedAddress(DWORD v4, UCHAR (&out)[16]) noexcept
{
    std::memset(out, 0, 10);
    out[10] = out[11] = 0xFF;
    std::memcpy(out + 12, &v4, 4);
}

COwnAddresses::~COwnAddresses()
{
    if (m_addresses) ::HeapFree(::GetProcessHeap(), 0, m_addresses);
}

void COwnAddresses::Refresh() noexcept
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
    // Unknown for as long as the last look could not read them; what was
    // read before stays.
    m_unknown = !(status == NO_ERROR && list);
    if (!m_unknown) {
        for (PIP_ADAPTER_ADDRESSES a = list; a; a = a->Next)
            for (PIP_ADAPTER_UNICAST_ADDRESS u = a->FirstUnicastAddress; u; u = u->Next) {
                const sockaddr* address = u->Address.lpSockaddr;
                UCHAR bytes[16] = {};
                if (!address) continue;
                if (address->sa_family == AF_INET)
                    MappedAddress(reinterpret_cast<const sockaddr_in*>(address)->sin_addr.s_addr, bytes);
                else if (address->sa_family == AF_INET6)
                    std::memcpy(bytes, &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, 16);
                else
                    continue;
                Keep(bytes);
            }
    }
    if (list) ::HeapFree(::GetProcessHeap(), 0, list);
}

bool COwnAddresses::Own(const UCHAR (&address)[16]) const noexcept
{
    if (m_unknown || m_lost) return true;
    for (DWORD i = 0; i < m_count; ++i)
        if (std::memcmp(m_addresses[i].bytes, address, 16) == 0) return true;
    return false;
}

bool COwnAddresses::Own(DWORD v4) const noexcept
{
    UCHAR mapped[16];
    MappedAddress(v4, mapped);
    return Own(mapped);
}

void COwnAddresses::Keep(const UCHAR (&bytes)[16]) noexcept
{
    for (DWORD i = 0; i < m_count; ++i)
        if (std::memcmp(m_addresses[i].bytes, bytes, 16) == 0) return;
    if (m_count == m_capacity) {
        const DWORD capacity = m_capacity ? m_capacity * 2 : 16;
        void* grown = m_addresses ? ::HeapReAlloc(::GetProcessHeap(), 0, m_addresses, capacity * sizeof(CAddress))
                                  : ::HeapAlloc(::GetProcessHeap(), 0, capacity * sizeof(CAddress));
        // An address that cannot be kept could be taken for a peer's: from
        // then on, nothing counts.
        if (!grown) {
            m_lost = true;
            return;
        }
        m_addresses = static_cast<CAddress*>(grown);
        m_capacity = capacity;
    }
    std::memcpy(m_addresses[m_count++].bytes, bytes, 16);
}

namespace {
void Add(CInboundConnections* found, int family, const void* address, const UCHAR (&bytes)[16], DWORD remotePort)
{
    if (found->count >= CInboundConnections::kMax) return;
    CInboundConnections::Peer& peer = found->peers[found->count++];
    std::memcpy(peer.bytes, bytes, 16);
    char text[INET6_ADDRSTRLEN] = "";
    if (!::InetNtopA(family, const_cast<void*>(address), text, sizeof text)) lstrcpyA(text, "?");
    peer.address = text;
    peer.port = ntohs(static_cast<u_short>(remotePort & 0xFFFF));
}
} // namespace

CInboundConnections InboundConnections(int port)
{
    const COwnAddresses own;
    return InboundConnections(port, &own);
}

CInboundConnections InboundConnections(int port, const COwnAddresses* own)
{
    CInboundConnections found;
    const unsigned long listener = ListenerProcessId();
    if (listener == 0) return found;
    // A socket that names another owner is not the listener's, whatever its port.
    auto listenerOwns = [listener](DWORD owner) { return owner == 0 || owner == listener; };
    CSocketTable v4(PortProtocol::Tcp, AF_INET, TCP_TABLE_OWNER_PID_CONNECTIONS);
    if (v4.Ok()) {
        const auto* t = v4.As<MIB_TCPTABLE_OWNER_PID>();
        for (DWORD i = 0; i < t->dwNumEntries; ++i) {
            const MIB_TCPROW_OWNER_PID& row = t->table[i];
            if (row.dwState != MIB_TCP_STATE_ESTAB || !IsPort(row.dwLocalPort, port) || Loopback4(row.dwRemoteAddr) ||
                row.dwRemoteAddr == row.dwLocalAddr || (own && own->Own(row.dwRemoteAddr)) || !listenerOwns(row.dwOwningPid))
                continue;
            in_addr address;
            address.s_addr = row.dwRemoteAddr;
            UCHAR bytes[16];
            MappedAddress(row.dwRemoteAddr, bytes);
            Add(&found, AF_INET, &address, bytes, row.dwRemotePort);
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
                self || (own && own->Own(row.ucRemoteAddr)) || !listenerOwns(row.dwOwningPid))
                continue;
            Add(&found, AF_INET6, row.ucRemoteAddr, row.ucRemoteAddr, row.dwRemotePort);
        }
    }
    return found;
}
