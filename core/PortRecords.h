// The registry records the port change works on: the listener's PortNumber
// value and the firewall's list of globally open ports, all under
// HKEY_LOCAL_MACHINE. These functions only report Win32 status codes; the
// dialog decides what the user is told.
#pragma once

#include <windows.h>

#include "String.h"

struct CRegStatus {
    LONG open = ERROR_SUCCESS; // opening the key
    LONG op = ERROR_SUCCESS;   // the query, write or delete (untried when open failed)
    bool Ok() const noexcept { return open == ERROR_SUCCESS && op == ERROR_SUCCESS; }
};

// Reads PortNumber as 4 little-endian bytes, whatever its type; a shorter
// value fills only the low bytes. *port is 0 unless the query succeeded.
[[nodiscard]] CRegStatus QueryListenerPort(const char* keyPath, DWORD* port);

struct CListenerWrite {
    LONG open[2] = {ERROR_SUCCESS, ERROR_SUCCESS};
    LONG set[2] = {ERROR_INVALID_FUNCTION, ERROR_INVALID_FUNCTION};
    bool BothOpened() const noexcept { return open[0] == ERROR_SUCCESS && open[1] == ERROR_SUCCESS; }
    bool AnyWritten() const noexcept { return set[0] == ERROR_SUCCESS || set[1] == ERROR_SUCCESS; }
};

// Opens both listener keys and, only when both opened, sets PortNumber
// (REG_DWORD) in the first and then the second.
[[nodiscard]] CListenerWrite SetListenerPort(const char* firstKey, const char* secondKey, DWORD port);

// Writes the firewall list's REG_SZ entry for a port, replacing one of the same name.
[[nodiscard]] CRegStatus SetFirewallEntry(const char* listKey, int port);

// Deletes the firewall list's entry for a port.
[[nodiscard]] CRegStatus DeleteFirewallEntry(const char* listKey, int port);

// Reads the firewall list's entry for a port into *data ("" unless found).
[[nodiscard]] CRegStatus QueryFirewallEntry(const char* listKey, int port, CString* data);
