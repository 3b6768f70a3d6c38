#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>

#include "PortProbe.h"

#include <cstring>

#include "Handle.h"
#include "SystemLibrary.h"

namespace {
// One address family's bind.
PortState Bind(int port, PortProtocol protocol, int family)
{
    const bool tcp = protocol == PortProtocol::Tcp;
    SOCKET s = ::socket(family, tcp ? SOCK_STREAM : SOCK_DGRAM, tcp ? IPPROTO_TCP : IPPROTO_UDP);
    if (s == INVALID_SOCKET) {
        // A machine without IPv6 has nobody holding the port there.
        return family == AF_INET6 && ::WSAGetLastError() == WSAEAFNOSUPPORT ? PortState::Free : PortState::Unknown;
    }
    BOOL on = TRUE;
    ::setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on), sizeof on);
    int result;
    if (family == AF_INET6) {
        // IPv6 alone: IPv4 has its own probe.
        DWORD v6only = 1;
        ::setsockopt(s, IPPROTO_IPV6, IPV6_V6ONLY, reinterpret_cast<const char*>(&v6only), sizeof v6only);
        sockaddr_in6 address{};
        address.sin6_family = AF_INET6;
        address.sin6_addr = in6addr_any;
        address.sin6_port = htons(static_cast<u_short>(port));
        result = ::bind(s, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    } else {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_ANY);
        address.sin_port = htons(static_cast<u_short>(port));
        result = ::bind(s, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    }
    PortState state = PortState::Free;
    if (result == SOCKET_ERROR) {
        int error = ::WSAGetLastError();
        state = error == WSAEADDRINUSE ? PortState::InUse : error == WSAEACCES ? PortState::Reserved : PortState::Unknown;
    }
    ::closesocket(s);
    return state;
}

// The socket tables are only needed when a port turns out to be in use.
CSystemLibrary g_iphlpapi("iphlpapi.dll");

using TcpTableFn = DWORD(WINAPI*)(PVOID, PDWORD, BOOL, ULONG, TCP_TABLE_CLASS, ULONG);
using UdpTableFn = DWORD(WINAPI*)(PVOID, PDWORD, BOOL, ULONG, UDP_TABLE_CLASS, ULONG);

// A table from the system, in a buffer of its own.
class CTable {
public:
    CTable(PortProtocol protocol, ULONG family, TCP_TABLE_CLASS tcpClass = TCP_TABLE_OWNER_PID_LISTENER) noexcept
    {
        auto tcp = g_iphlpapi.Get<TcpTableFn>("GetExtendedTcpTable");
        auto udp = g_iphlpapi.Get<UdpTableFn>("GetExtendedUdpTable");
        DWORD size = 0;
        // The table can grow between the two calls; a few tries settle it.
        for (int attempt = 0; attempt < 4; ++attempt) {
            DWORD status;
            if (protocol == PortProtocol::Tcp)
                status = tcp ? tcp(m_data, &size, FALSE, family, tcpClass, 0) : ERROR_PROC_NOT_FOUND;
            else
                status = udp ? udp(m_data, &size, FALSE, family, UDP_TABLE_OWNER_PID, 0) : ERROR_PROC_NOT_FOUND;
            if (status == NO_ERROR && m_data) {
                m_ok = true;
                return;
            }
            if (status != ERROR_INSUFFICIENT_BUFFER || size == 0) return;
            Free();
            m_data = ::HeapAlloc(::GetProcessHeap(), 0, size);
            if (!m_data) return;
        }
    }
    CTable(const CTable&) = delete;
    CTable& operator=(const CTable&) = delete;
    ~CTable() { Free(); }

    bool Ok() const noexcept { return m_ok; }
    // Every table this reads starts with its number of rows.
    DWORD Rows() const noexcept { return *static_cast<const DWORD*>(m_data); }
    template <class Table>
    const Table* As() const noexcept { return static_cast<const Table*>(m_data); }

private:
    void Free() noexcept
    {
        if (m_data) ::HeapFree(::GetProcessHeap(), 0, m_data);
        m_data = nullptr;
    }
    void* m_data = nullptr;
    bool m_ok = false;
};

// The port sits in the low 16 bits of dwLocalPort, in network byte order.
bool IsPort(DWORD localPort, int port) { return ntohs(static_cast<u_short>(localPort & 0xFFFF)) == port; }

// Counts the table's rows for port and whether any of them is not owner's.
template <class Table>
bool Scan(const CTable& table, int port, unsigned long owner, int& rows)
{
    const Table* t = table.As<Table>();
    for (DWORD i = 0; i < t->dwNumEntries; ++i) {
        if (!IsPort(t->table[i].dwLocalPort, port)) continue;
        ++rows;
        if (t->table[i].dwOwningPid == 0 || t->table[i].dwOwningPid != owner) return false;
    }
    return true;
}
// The owner named by the table's first row for port, or 0.
template <class Table>
unsigned long FirstOwner(const CTable& table, int port)
{
    if (!table.Ok()) return 0;
    const Table* t = table.As<Table>();
    for (DWORD i = 0; i < t->dwNumEntries; ++i)
        if (IsPort(t->table[i].dwLocalPort, port) && t->table[i].dwOwningPid) return t->table[i].dwOwningPid;
    return 0;
}

// Whether the table has a row for port that owner holds, or that names no owner.
template <class Table>
bool Listens(const CTable& table, int port, unsigned long owner)
{
    const Table* t = table.As<Table>();
    for (DWORD i = 0; i < t->dwNumEntries; ++i)
        if (IsPort(t->table[i].dwLocalPort, port) && (t->table[i].dwOwningPid == 0 || t->table[i].dwOwningPid == owner))
            return true;
    return false;
}
} // namespace

unsigned long ListenerProcessId()
{
    CServiceHandle manager(::OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT));
    if (!manager) return 0;
    CServiceHandle service(::OpenServiceA(manager.Get(), "TermService", SERVICE_QUERY_STATUS));
    if (!service) return 0;
    SERVICE_STATUS_PROCESS status{};
    DWORD needed = 0;
    if (!::QueryServiceStatusEx(service.Get(), SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status),
                                sizeof status, &needed))
        return 0;
    return status.dwCurrentState == SERVICE_STOPPED ? 0 : status.dwProcessId;
}

bool HeldOnlyBy(int port, PortProtocol protocol, unsigned long owner)
{
    if (owner == 0) return false;
    int rows = 0;
    const ULONG families[] = {AF_INET, AF_INET6};
    for (ULONG family : families) {
        CTable table(protocol, family);
        if (!table.Ok()) return false;
        bool all;
        if (protocol == PortProtocol::Tcp)
            all = family == AF_INET ? Scan<MIB_TCPTABLE_OWNER_PID>(table, port, owner, rows)
                                    : Scan<MIB_TCP6TABLE_OWNER_PID>(table, port, owner, rows);
        else
            all = family == AF_INET ? Scan<MIB_UDPTABLE_OWNER_PID>(table, port, owner, rows)
                                    : Scan<MIB_UDP6TABLE_OWNER_PID>(table, port, owner, rows);
        if (!all) return false;
    }
    return rows > 0;
}

namespace {
// The port of the table's first row that owner holds; whether any row names an owner at all.
template <class Table>
int OwnedPort(const CTable& table, unsigned long owner, bool* named)
{
    if (!table.Ok()) return 0;
    const Table* t = table.As<Table>();
    int port = 0;
    for (DWORD i = 0; i < t->dwNumEntries; ++i) {
        if (t->table[i].dwOwningPid) *named = true;
        if (!port && t->table[i].dwOwningPid == owner) port = ntohs(static_cast<u_short>(t->table[i].dwLocalPort & 0xFFFF));
    }
    return port;
}
} // namespace

int ListenerPort(bool* known)
{
    *known = false;
    const unsigned long listener = ListenerProcessId();
    if (listener == 0) return 0;
    bool named = false;
    CTable v4(PortProtocol::Tcp, AF_INET), v6(PortProtocol::Tcp, AF_INET6);
    int port = OwnedPort<MIB_TCPTABLE_OWNER_PID>(v4, listener, &named);
    if (!port) port = OwnedPort<MIB_TCP6TABLE_OWNER_PID>(v6, listener, &named);
    *known = named;
    return named ? port : 0;
}

unsigned long PortHolder(int port)
{
    CTable tcp4(PortProtocol::Tcp, AF_INET), tcp6(PortProtocol::Tcp, AF_INET6);
    CTable udp4(PortProtocol::Udp, AF_INET), udp6(PortProtocol::Udp, AF_INET6);
    if (unsigned long pid = FirstOwner<MIB_TCPTABLE_OWNER_PID>(tcp4, port)) return pid;
    if (unsigned long pid = FirstOwner<MIB_TCP6TABLE_OWNER_PID>(tcp6, port)) return pid;
    if (unsigned long pid = FirstOwner<MIB_UDPTABLE_OWNER_PID>(udp4, port)) return pid;
    return FirstOwner<MIB_UDP6TABLE_OWNER_PID>(udp6, port);
}

bool ListenerListensOn(int port)
{
    const unsigned long listener = ListenerProcessId();
    if (listener == 0) return false;
    CTable v4(PortProtocol::Tcp, AF_INET), v6(PortProtocol::Tcp, AF_INET6);
    return (v4.Ok() && Listens<MIB_TCPTABLE_OWNER_PID>(v4, port, listener)) ||
           (v6.Ok() && Listens<MIB_TCP6TABLE_OWNER_PID>(v6, port, listener));
}

namespace {
// Whether the system's table of one family lists a socket on port: for TCP
// a listening one. false when it cannot be read.
template <class Table>
bool Lists(const CTable& table, int port)
{
    if (!table.Ok()) return false;
    const Table* t = table.As<Table>();
    for (DWORD i = 0; i < t->dwNumEntries; ++i)
        if (IsPort(t->table[i].dwLocalPort, port)) return true;
    return false;
}

bool Listed(int port, PortProtocol protocol, ULONG family)
{
    CTable table(protocol, family);
    if (protocol == PortProtocol::Tcp)
        return family == AF_INET ? Lists<MIB_TCPTABLE_OWNER_PID>(table, port) : Lists<MIB_TCP6TABLE_OWNER_PID>(table, port);
    return family == AF_INET ? Lists<MIB_UDPTABLE_OWNER_PID>(table, port) : Lists<MIB_UDP6TABLE_OWNER_PID>(table, port);
}

// A bind refused with WSAEACCES: a port the system keeps from programs, or
// one that a program holds with exclusive use, which the tables list.
PortState Refused(int port, PortProtocol protocol, ULONG family, PortState state)
{
    // The table is loaded only for a Reserved state; the other states pass through unchanged.
    return state == PortState::Reserved && Listed(port, protocol, family) ? PortState::InUse : state;
}
} // namespace

PortState ProbePort(int port, PortProtocol protocol)
{
    const PortState states[] = {Refused(port, protocol, AF_INET, Bind(port, protocol, AF_INET)),
                                Refused(port, protocol, AF_INET6, Bind(port, protocol, AF_INET6))};
    bool inUse = false, reserved = false, unknown = false;
    for (PortState s : states) {
        inUse |= s == PortState::InUse;
        reserved |= s == PortState::Reserved;
        unknown |= s == PortState::Unknown;
    }
    // The order of these tests is the ranking. If the listener holds IPv4 and IPv6 is reserved,
    // this test is passed over and the result is Reserved. If IPv6 is unknown instead, the result
    // is Listener.
    if (inUse && !HeldOnlyBy(port, protocol, ListenerProcessId())) return PortState::InUse;
    if (reserved) return PortState::Reserved;
    if (inUse) return PortState::Listener;
    return unknown ? PortState::Unknown : PortState::Free;
}

PortState ProbeForListener(int port)
{
    PortState result = PortState::Free;
    const PortProtocol protocols[] = {PortProtocol::Tcp, PortProtocol::Udp};
    for (PortProtocol protocol : protocols) {
        PortState state = ProbePort(port, protocol);
        // A refusal on TCP ends the probe, and UDP is not tried.
        if (!ListenerCanBind(state)) return state;
        // Unknown replaces whatever came before, while Listener replaces only Free: Listener on
        // TCP with Free on UDP gives Listener, but Unknown on either protocol gives Unknown.
        if (state == PortState::Unknown) result = state;
        else if (state == PortState::Listener && result == PortState::Free) result = state;
    }
    return result;
}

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

// This machine's own IPv4 addresses: a connection from one of them comes
// from the machine itself, whatever route it took, and any local user can
// make one.
class COwnAddresses {
public:
    COwnAddresses() noexcept
    {
        using AddrTableFn = DWORD(WINAPI*)(PMIB_IPADDRTABLE, PULONG, BOOL);
        auto table = g_iphlpapi.Get<AddrTableFn>("GetIpAddrTable");
        ULONG size = 0;
        for (int attempt = 0; table && attempt < 4; ++attempt) {
            const DWORD status = table(m_table, &size, FALSE);
            if (status == NO_ERROR && m_table) return;
            if (status != ERROR_INSUFFICIENT_BUFFER || size == 0) break;
            Free();
            m_table = static_cast<PMIB_IPADDRTABLE>(::HeapAlloc(::GetProcessHeap(), 0, size));
            if (!m_table) break;
        }
        Free();
        m_unknown = true;
    }
    COwnAddresses(const COwnAddresses&) = delete;
    COwnAddresses& operator=(const COwnAddresses&) = delete;
    ~COwnAddresses() { Free(); }
    // Unknown counts as own: a connection that cannot be told from the
    // machine's own proves nothing.
    bool Own(DWORD address) const noexcept
    {
        if (m_unknown) return true;
        for (DWORD i = 0; i < m_table->dwNumEntries; ++i)
            if (m_table->table[i].dwAddr == address) return true;
        return false;
    }

private:
    void Free() noexcept
    {
        if (m_table) ::HeapFree(::GetProcessHeap(), 0, m_table);
        m_table = nullptr;
    }
    PMIB_IPADDRTABLE m_table = nullptr;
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
    CTable v4(PortProtocol::Tcp, AF_INET, TCP_TABLE_OWNER_PID_CONNECTIONS);
    if (v4.Ok()) {
        const auto* t = v4.As<MIB_TCPTABLE_OWNER_PID>();
        const COwnAddresses own;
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
    CTable v6(PortProtocol::Tcp, AF_INET6, TCP_TABLE_OWNER_PID_CONNECTIONS);
    if (v6.Ok()) {
        const auto* t = v6.As<MIB_TCP6TABLE_OWNER_PID>();
        for (DWORD i = 0; i < t->dwNumEntries; ++i) {
            const MIB_TCP6ROW_OWNER_PID& row = t->table[i];
            // From the machine itself, to one of its own addresses.
            const bool self = std::memcmp(row.ucRemoteAddr, row.ucLocalAddr, sizeof row.ucRemoteAddr) == 0;
            if (row.dwState != MIB_TCP_STATE_ESTAB || !IsPort(row.dwLocalPort, port) || Loopback6(row.ucRemoteAddr) ||
                self || !listenerOwns(row.dwOwningPid))
                continue;
            Add(&found, AF_INET6, row.ucRemoteAddr, row.dwRemotePort);
        }
    }
    return found;
}
