#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>

#include "PortOwners.h"

#include "PortHolders.h"

#include "Handle.h"
#include "SocketTables.h"
#include "PortProbe.h"

namespace {
// Counts the table's rows for port and whether any of them is not owner's.
template <class Table>
bool Scan(const CSocketTable& table, int port, unsigned long owner, int& rows)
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
unsigned long FirstOwner(const CSocketTable& table, int port)
{
    if (!table.Ok()) return 0;
    const Table* t = table.As<Table>();
    for (DWORD i = 0; i < t->dwNumEntries; ++i)
        if (IsPort(t->table[i].dwLocalPort, port) && t->table[i].dwOwningPid) return t->table[i].dwOwningPid;
    return 0;
}

// Whether the table has a row for port that owner holds (Yes), or one that
// names no owner (Unnamed).
enum class Row { No, Yes, Unnamed };
template <class Table>
Row Listens(const CSocketTable& table, int port, unsigned long owner)
{
    Row found = Row::No;
    if (!table.Ok()) return found;
    const Table* t = table.As<Table>();
    for (DWORD i = 0; i < t->dwNumEntries; ++i) {
        if (!IsPort(t->table[i].dwLocalPort, port)) continue;
        if (t->table[i].dwOwningPid == owner) return Row::Yes;
        if (t->table[i].dwOwningPid == 0) found = Row::Unnamed;
    }
    return found;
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
        CSocketTable table(protocol, family);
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
int OwnedPort(const CSocketTable& table, unsigned long owner, bool* named)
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
    CSocketTable v4(PortProtocol::Tcp, AF_INET), v6(PortProtocol::Tcp, AF_INET6);
    int port = OwnedPort<MIB_TCPTABLE_OWNER_PID>(v4, listener, &named);
    if (!port) port = OwnedPort<MIB_TCP6TABLE_OWNER_PID>(v6, listener, &named);
    if (named) {
        *known = true;
        return port;
    }
    // Tables that name nobody (Wine's): the listener's own sockets say.
    *known = ListeningPortOf(listener, &port);
    return port;
}

unsigned long PortHolder(int port)
{
    CSocketTable tcp4(PortProtocol::Tcp, AF_INET), tcp6(PortProtocol::Tcp, AF_INET6);
    CSocketTable udp4(PortProtocol::Udp, AF_INET), udp6(PortProtocol::Udp, AF_INET6);
    if (unsigned long pid = FirstOwner<MIB_TCPTABLE_OWNER_PID>(tcp4, port)) return pid;
    if (unsigned long pid = FirstOwner<MIB_TCP6TABLE_OWNER_PID>(tcp6, port)) return pid;
    if (unsigned long pid = FirstOwner<MIB_UDPTABLE_OWNER_PID>(udp4, port)) return pid;
    return FirstOwner<MIB_UDP6TABLE_OWNER_PID>(udp6, port);
}

bool ListenerListensOn(int port) { return ListenerOn(port) != Listening::No; }

Listening ListenerOn(int port)
{
    const unsigned long listener = ListenerProcessId();
    if (listener == 0) return Listening::No;
    CSocketTable v4(PortProtocol::Tcp, AF_INET), v6(PortProtocol::Tcp, AF_INET6);
    const Row rows[2] = {Listens<MIB_TCPTABLE_OWNER_PID>(v4, port, listener),
                         Listens<MIB_TCP6TABLE_OWNER_PID>(v6, port, listener)};
    if (rows[0] == Row::Yes || rows[1] == Row::Yes) return Listening::Yes;
    if (rows[0] == Row::No && rows[1] == Row::No) return Listening::No;
    // A row that names nobody (Wine's never do): who holds the port is found
    // among the processes' own sockets. Another program listening there is
    // not the listener; where nobody can be found, it cannot be known.
    const CPortHolders holders = HoldersOf(port, v4, v6);
    if (holders.count == 0) return Listening::Unknown;
    return holders.Has(listener) ? Listening::Yes : Listening::No;
}

Listening ListenerSeenOn(int port)
{
    // How long the listener may take, once it runs, to be seen on its port.
    constexpr DWORD kListenerSeenMs = 10000;
    for (DWORD waited = 0;; waited += 250) {
        // Unknown stays unknown: the tables that name nobody now never will.
        const Listening seen = ListenerOn(port);
        if (seen != Listening::No || waited >= kListenerSeenMs) return seen;
        ::Sleep(250);
    }
}
