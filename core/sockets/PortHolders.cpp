#include "SocketTables.h"

#include "PortHolders.h"

namespace {
// The system's list of every open handle of every process, as ntdll gives it
// (SystemExtendedHandleInformation).
struct CHandleEntry {
    PVOID object;
    ULONG_PTR pid;
    ULONG_PTR handle;
    ULONG access;
    USHORT creatorBackTraceIndex;
    USHORT typeIndex;
    ULONG attributes;
    ULONG reserved;
};
struct CHandleList {
    ULONG_PTR count;
    ULONG_PTR reserved;
    CHandleEntry handles[1];
};
constexpr ULONG kExtendedHandleInformation = 64;
constexpr LONG kInfoLengthMismatch = static_cast<LONG>(0xC0000004);
using QueryFn = LONG(WINAPI*)(ULONG, PVOID, ULONG, PULONG);

CSystemLibrary& Ntdll() noexcept
{
    static CSystemLibrary ntdll("ntdll.dll");
    return ntdll;
}

// Every handle of the machine, in a buffer of the process heap the caller frees.
CHandleList* AllHandles()
{
    auto query = Ntdll().Get<QueryFn>("NtQuerySystemInformation");
    if (!query) return nullptr;
    ULONG size = 256 * 1024;
    for (int attempt = 0; attempt < 8; ++attempt) {
        void* buffer = ::HeapAlloc(::GetProcessHeap(), 0, size);
        if (!buffer) return nullptr;
        ULONG needed = 0;
        const LONG status = query(kExtendedHandleInformation, buffer, size, &needed);
        if (status >= 0) return static_cast<CHandleList*>(buffer);
        ::HeapFree(::GetProcessHeap(), 0, buffer);
        if (status != kInfoLengthMismatch) return nullptr;
        size = needed > size ? needed + 64 * 1024 : size * 2;
    }
    return nullptr;
}

// The kind of object a socket is, as the handle list numbers it: the
// object kind of a socket of this process's own, made for the look; 0xFFFF
// where none can be made or found.
USHORT SocketTypeIndex(const CHandleList* list)
{
    const SOCKET own = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (own == INVALID_SOCKET) return 0xFFFF;
    const ULONG_PTR self = ::GetCurrentProcessId();
    USHORT type = 0xFFFF;
    for (ULONG_PTR i = 0; i < list->count && type == 0xFFFF; ++i)
        if (list->handles[i].pid == self && list->handles[i].handle == static_cast<ULONG_PTR>(own))
            type = list->handles[i].typeIndex;
    ::closesocket(own);
    return type;
}

// The port a socket is bound to, or 0.
int BoundPort(SOCKET s)
{
    sockaddr_storage address{};
    int size = sizeof address;
    if (::getsockname(s, reinterpret_cast<sockaddr*>(&address), &size) != 0) return 0;
    if (address.ss_family == AF_INET) return ntohs(reinterpret_cast<sockaddr_in*>(&address)->sin_port);
    if (address.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&address)->sin6_port);
    return 0;
}

// The sockets of other processes bound to port, found among their handles.
void FromHandles(int port, CPortHolders* holders)
{
    CHandleList* list = AllHandles();
    if (!list) return;
    const USHORT type = SocketTypeIndex(list);
    const ULONG_PTR self = ::GetCurrentProcessId();
    HANDLE process = nullptr;
    ULONG_PTR opened = 0;
    for (ULONG_PTR i = 0; type != 0xFFFF && i < list->count; ++i) {
        const CHandleEntry& h = list->handles[i];
        if (h.typeIndex != type || h.pid == self || h.pid <= 4 || holders->Has(static_cast<DWORD>(h.pid))) continue;
        if (h.pid != opened) {
            if (process) ::CloseHandle(process);
            process = ::OpenProcess(PROCESS_DUP_HANDLE, FALSE, static_cast<DWORD>(h.pid));
            opened = h.pid;
        }
        HANDLE copy = nullptr;
        if (!process || !::DuplicateHandle(process, reinterpret_cast<HANDLE>(h.handle), ::GetCurrentProcess(), &copy, 0,
                                           FALSE, DUPLICATE_SAME_ACCESS))
            continue;
        if (BoundPort(reinterpret_cast<SOCKET>(copy)) == port) holders->Add(static_cast<DWORD>(h.pid));
        ::CloseHandle(copy);
    }
    if (process) ::CloseHandle(process);
    ::HeapFree(::GetProcessHeap(), 0, list);
}

// The port a listening socket is bound to, or 0 for any other socket.
int ListeningOn(SOCKET s)
{
    BOOL accepting = FALSE;
    int size = sizeof accepting;
    if (::getsockopt(s, SOL_SOCKET, SO_ACCEPTCONN, reinterpret_cast<char*>(&accepting), &size) != 0 || !accepting)
        return 0;
    return BoundPort(s);
}

template <class Table>
void FromTable(const CSocketTable& table, int port, CPortHolders* holders)
{
    if (!table.Ok()) return;
    const Table* t = table.As<Table>();
    for (DWORD i = 0; i < t->dwNumEntries; ++i)
        if (IsPort(t->table[i].dwLocalPort, port) && t->table[i].dwOwningPid &&
            t->table[i].dwOwningPid != ::GetCurrentProcessId())
            holders->Add(t->table[i].dwOwningPid);
}
} // namespace

bool CPortHolders::Has(DWORD pid) const noexcept
{
    for (int i = 0; i < count; ++i)
        if (pids[i] == pid) return true;
    return false;
}

void CPortHolders::Add(DWORD pid) noexcept
{
    if (!Has(pid) && count < kMax) pids[count++] = pid;
}

CPortHolders HoldersOf(int port)
{
    return HoldersOf(port, CSocketTable(PortProtocol::Tcp, AF_INET), CSocketTable(PortProtocol::Tcp, AF_INET6));
}

CPortHolders HoldersOf(int port, const CSocketTable& tcp4, const CSocketTable& tcp6)
{
    CPortHolders holders;
    FromTable<MIB_TCPTABLE_OWNER_PID>(tcp4, port, &holders);
    FromTable<MIB_TCP6TABLE_OWNER_PID>(tcp6, port, &holders);
    FromTable<MIB_UDPTABLE_OWNER_PID>(CSocketTable(PortProtocol::Udp, AF_INET), port, &holders);
    FromTable<MIB_UDP6TABLE_OWNER_PID>(CSocketTable(PortProtocol::Udp, AF_INET6), port, &holders);
    // A socket bound and not listening is in no table of listeners, and
    // where the tables name no owner they prove nobody.
    FromHandles(port, &holders);
    return holders;
}

bool ListeningPortOf(DWORD pid, int* port)
{
    *port = 0;
    if (pid == 0 || pid == ::GetCurrentProcessId()) return false;
    CHandleList* list = AllHandles();
    if (!list) return false;
    const USHORT type = SocketTypeIndex(list);
    HANDLE process = type != 0xFFFF ? ::OpenProcess(PROCESS_DUP_HANDLE, FALSE, pid) : nullptr;
    for (ULONG_PTR i = 0; process && !*port && i < list->count; ++i) {
        const CHandleEntry& h = list->handles[i];
        if (h.typeIndex != type || h.pid != pid) continue;
        HANDLE copy = nullptr;
        if (!::DuplicateHandle(process, reinterpret_cast<HANDLE>(h.handle), ::GetCurrentProcess(), &copy, 0, FALSE,
                               DUPLICATE_SAME_ACCESS))
            continue;
        *port = ListeningOn(reinterpret_cast<SOCKET>(copy));
        ::CloseHandle(copy);
    }
    if (process) ::CloseHandle(process);
    ::HeapFree(::GetProcessHeap(), 0, list);
    // A socket not found proves nothing: a list that leaves some out would
    // make a listener look as if it listened nowhere.
    return *port != 0;
}
