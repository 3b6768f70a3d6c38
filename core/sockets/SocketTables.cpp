#include "SocketTables.h"
#include "PortProbe.h"

namespace {
using TcpTableFn = DWORD(WINAPI*)(PVOID, PDWORD, BOOL, ULONG, TCP_TABLE_CLASS, ULONG);
using UdpTableFn = DWORD(WINAPI*)(PVOID, PDWORD, BOOL, ULONG, UDP_TABLE_CLASS, ULONG);
} // namespace

CSystemLibrary& IpHelper() noexcept
{
    static CSystemLibrary iphlpapi("iphlpapi.dll");
    return iphlpapi;
}

CSocketTable::CSocketTable(PortProtocol protocol, ULONG family, TCP_TABLE_CLASS tcpClass) noexcept
{
    auto tcp = IpHelper().Get<TcpTableFn>("GetExtendedTcpTable");
    auto udp = IpHelper().Get<UdpTableFn>("GetExtendedUdpTable");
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
