#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>

#include "PortProbe.h"

#include <cstring>

#include "Handle.h"
#include "PortOwners.h"
#include "SocketTables.h"

SOCKET BindExclusively(int port, PortProtocol protocol, int family, int* error)
{
    const bool tcp = protocol == PortProtocol::Tcp;
    SOCKET s = ::socket(family, tcp ? SOCK_STREAM : SOCK_DGRAM, tcp ? IPPROTO_TCP : IPPROTO_UDP);
    if (s == INVALID_SOCKET) {
        *error = ::WSAGetLastError();
        return s;
    }
    // Exclusive use, and for IPv6 that alone (IPv4 has its own socket), or
    // none at all: a bind without either would hold less than it says, and
    // a probe would prove less.
    BOOL on = TRUE;
    DWORD v6only = 1;
    if (::setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on), sizeof on) == SOCKET_ERROR ||
        (family == AF_INET6 &&
         ::setsockopt(s, IPPROTO_IPV6, IPV6_V6ONLY, reinterpret_cast<const char*>(&v6only), sizeof v6only) == SOCKET_ERROR)) {
        *error = ::WSAGetLastError();
        ::closesocket(s);
        return INVALID_SOCKET;
    }
    int result;
    if (family == AF_INET6) {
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
    if (result != SOCKET_ERROR) return s;
    *error = ::WSAGetLastError();
    ::closesocket(s);
    return INVALID_SOCKET;
}

namespace {
// One address family's bind, closed again at once.
PortState Bind(int port, PortProtocol protocol, int family)
{
    int error = 0;
    SOCKET s = BindExclusively(port, protocol, family, &error);
    if (s != INVALID_SOCKET) {
        ::closesocket(s);
        return PortState::Free;
    }
    // A machine without IPv6 has nobody holding the port there.
    if (family == AF_INET6 && error == WSAEAFNOSUPPORT) return PortState::Free;
    return error == WSAEADDRINUSE ? PortState::InUse : error == WSAEACCES ? PortState::Reserved : PortState::Unknown;
}

} // namespace

namespace {
// Whether the system's table of one family lists a socket on port: for TCP
// a listening one. false when it cannot be read.
template <class Table>
bool Lists(const CSocketTable& table, int port)
{
    if (!table.Ok()) return false;
    const Table* t = table.As<Table>();
    for (DWORD i = 0; i < t->dwNumEntries; ++i)
        if (IsPort(t->table[i].dwLocalPort, port)) return true;
    return false;
}

bool Listed(int port, PortProtocol protocol, ULONG family)
{
    CSocketTable table(protocol, family);
    if (protocol == PortProtocol::Tcp)
        return family == AF_INET ? Lists<MIB_TCPTABLE_OWNER_PID>(table, port) : Lists<MIB_TCP6TABLE_OWNER_PID>(table, port);
    return family == AF_INET ? Lists<MIB_UDPTABLE_OWNER_PID>(table, port) : Lists<MIB_UDP6TABLE_OWNER_PID>(table, port);
}

// A bind refused with WSAEACCES: a port the system keeps from programs, or
// one that a program holds with exclusive use, which the tables list.
PortState Refused(int port, PortProtocol protocol, ULONG family, PortState state)
{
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
        if (!ListenerCanBind(state)) return state;
        if (state == PortState::Unknown) result = state;
        else if (state == PortState::Listener && result == PortState::Free) result = state;
    }
    return result;
}

