// The system's tables of sockets, read through the IP helper, which only
// some paths need: loaded from the system folder when first used.
#pragma once

#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>

#include "PortProbe.h"
#include "SystemLibrary.h"

CSystemLibrary& IpHelper() noexcept;

// A table from the system, in a buffer of its own.
class CSocketTable {
public:
    CSocketTable(PortProtocol protocol, ULONG family, TCP_TABLE_CLASS tcpClass = TCP_TABLE_OWNER_PID_LISTENER) noexcept;
    CSocketTable(const CSocketTable&) = delete;
    CSocketTable& operator=(const CSocketTable&) = delete;
    ~CSocketTable() { Free(); }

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
inline bool IsPort(DWORD localPort, int port) { return ntohs(static_cast<u_short>(localPort & 0xFFFF)) == port; }
